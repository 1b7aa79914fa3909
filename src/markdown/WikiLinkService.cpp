#include "markdown/WikiLinkService.h"

#include <algorithm>

namespace markdown {

namespace {

// The first position at or after a start that only grows, where a unit of
// a fixed set stands. Each unit is read once over the whole scan, so a scan
// that asks from every position stays linear where a regex engine, asking
// again from each start, reads to the line's end each time.
template <typename IsStop>
class ForwardStopCursor {
public:
    ForwardStopCursor(QStringView text, IsStop isStop) : text_(text), isStop_(isStop) {}

    qsizetype next(qsizetype from) {
        if (from > found_) {
            found_ = from;
            while (found_ < text_.size() && !isStop_(text_, found_)) ++found_;
        }
        return found_;
    }

private:
    QStringView text_;
    IsStop isStop_;
    qsizetype found_ = -1;
};

constexpr bool isWikiIDStop(QStringView text, qsizetype i) {
    const char16_t c = text[i].unicode();
    return c == u']' || c == u'\r' || c == u'\n';
}

// In a stored name a backslash escapes a bar or a backslash after it, so a
// bar typed into a name is not read as the start of an identifier; any other
// backslash is itself. A bar ends the name when the backslashes right before
// it pair up among themselves. Nothing before the name's "[[" is a backslash,
// so the run is the name's own.
bool isWikiNameStop(QStringView text, qsizetype i) {
    if (isWikiIDStop(text, i)) return true;
    if (text[i] != u'|') return false;
    qsizetype backslashes = 0;
    while (i - backslashes > 0 && text[i - backslashes - 1] == u'\\') ++backslashes;
    return backslashes % 2 == 0;
}

// A stored name as shown: "\|" and "\\\\" lose their backslash.
QString unescapedName(QStringView stored) {
    if (!stored.contains(u'\\')) return stored.toString();
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == u'\\' && i + 1 < stored.size() && (stored[i + 1] == u'|' || stored[i + 1] == u'\\')) ++i;
        out += stored[i];
    }
    return out;
}

// A shown name as stored: a bar escaped, and a backslash that would
// otherwise escape what follows it (a bar, a backslash, or the bar before
// the identifier at the name's end).
void appendEscapedName(QString& out, QStringView name) {
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == u'|' || (c == u'\\' && (i + 1 == name.size() || name[i + 1] == u'|' || name[i + 1] == u'\\')))
            out += u'\\';
        out += c;
    }
}

// One link as stored: as written when that reads back as the same link (or
// as no link at all, like "[[a|]]", which then stays text), else with its
// name escaped. So only a name that would be misread changes.
void appendStoredLink(QString& out, bool embed, QStringView name, const std::optional<QString>& id) {
    const bool withID = id && !id->isEmpty();
    QString plain = embed ? QStringLiteral("![[") : QStringLiteral("[[");
    plain += name;
    if (withID) plain += u'|' + *id;
    plain += u"]]";
    const std::vector<WikiLinkService::PatternMatch> read = WikiLinkService::storageMatches(plain);
    bool same = read.size() == 1 && read.front().range == TextRange{0, plain.size()};
    if (same) {
        const WikiLinkService::PatternMatch& m = read.front();
        same = unescapedName(QStringView(plain).sliced(m.name.location, m.name.length)) == name &&
               (m.id ? withID && QStringView(plain).sliced(m.id->location, m.id->length) == *id : !withID);
    }
    if (read.empty() || same) {
        out += plain;
        return;
    }
    out += embed ? QStringView(u"![[") : QStringView(u"[[");
    appendEscapedName(out, name);
    if (withID) {
        out += u'|';
        out += *id;
    }
    out += u"]]";
}

bool closesWikiLinkAt(QStringView text, qsizetype i) {
    return i + 1 < text.size() && text[i] == u']' && text[i + 1] == u']';
}

bool identifierBreaksLink(QStringView id) { return id.contains(u']') || id.contains(u'\r') || id.contains(u'\n'); }

// A display name may come from the resolver only when it keeps the link whole.
bool isUsableDisplayName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'|') && !identifierBreaksLink(name);
}

}  // namespace

std::vector<WikiLinkService::PatternMatch> WikiLinkService::storageMatches(QStringView text) {
    // "[[" at q, then the name up to the first "|", "]" or line break; with a
    // bar, the identifier up to the first "]" or line break, at least one
    // unit; then "]]". Backtracking can find nothing else: a shorter name or
    // identifier is followed by a unit of its own class, never "|" or "]".
    std::vector<PatternMatch> out;
    ForwardStopCursor nameEnd(text, isWikiNameStop);
    ForwardStopCursor idEnd(text, isWikiIDStop);
    qsizetype from = 0;
    while (true) {
        const qsizetype q = text.indexOf(u"[[", from);
        if (q < 0) break;
        const qsizetype e1 = nameEnd.next(q + 2);
        std::optional<TextRange> id;
        qsizetype close = -1;
        if (e1 < text.size() && text[e1] == u'|') {
            const qsizetype e2 = idEnd.next(e1 + 1);
            if (e2 > e1 + 1 && closesWikiLinkAt(text, e2)) {
                id = TextRange::fromBounds(e1 + 1, e2);
                close = e2;
            }
        } else if (closesWikiLinkAt(text, e1)) {
            close = e1;
        }
        if (close < 0) {
            from = q + 1;
            continue;
        }
        // A "!" before is never part of an earlier match, which ends in "]]",
        // nor of a failed start, which is a "[".
        const qsizetype start = q > 0 && text[q - 1] == u'!' ? q - 1 : q;
        out.push_back({TextRange::fromBounds(start, close + 2), TextRange::fromBounds(q + 2, e1), id});
        from = close + 2;
    }
    return out;
}

std::vector<WikiLinkService::PatternMatch> WikiLinkService::displayMatches(QStringView text) {
    std::vector<PatternMatch> out;
    ForwardStopCursor nameEnd(text, isWikiIDStop);
    qsizetype from = 0;
    while (true) {
        const qsizetype q = text.indexOf(u"[[", from);
        if (q < 0) break;
        // The look-behind sees the whole text, before `from` too.
        if (q > 0 && text[q - 1] == u'!') {
            from = q + 1;
            continue;
        }
        const qsizetype e = nameEnd.next(q + 2);
        if (!closesWikiLinkAt(text, e)) {
            from = q + 1;
            continue;
        }
        out.push_back({TextRange::fromBounds(q, e + 2), TextRange::fromBounds(q + 2, e), std::nullopt});
        from = e + 2;
    }
    return out;
}

std::vector<WikiLinkService::DisplayLink> WikiLinkService::displayLinkRanges(QStringView text) {
    std::vector<DisplayLink> out;
    if (text.size() < 4) return out;
    ForwardStopCursor closeOrBreak(text, isWikiIDStop);
    qsizetype i = 0;
    while (text.size() - i >= 2) {
        const qsizetype q = text.indexOf(u"[[", i);
        if (q < 0) break;
        const bool embed = q >= 1 && text[q - 1] == u'!';
        const qsizetype close = closeOrBreak.next(q + 2);
        if (close + 1 < text.size() && text[close] == u']' && text[close + 1] == u']') {
            out.push_back({TextRange::fromBounds(embed ? q - 1 : q, close + 2), embed});
            i = close + 2;
        } else {
            i = q + 1;
        }
    }
    return out;
}

WikiLinkService::DisplayState WikiLinkService::makeDisplayState(const QString& storage, const NameForID& nameForID) {
    DisplayState out;
    const std::vector<PatternMatch> matches = storageMatches(storage);
    if (matches.empty()) {
        out.display = storage;
        return out;
    }
    out.display.reserve(storage.size());
    out.metadata.reserve(qsizetype(matches.size()));
    const QStringView text(storage);
    qsizetype copied = 0;
    for (const PatternMatch& m : matches) {
        out.display += text.sliced(copied, m.range.location - copied);
        const bool embed = text[m.range.location] == u'!';
        std::optional<QString> id;
        if (m.id && m.id->length > 0) id = text.sliced(m.id->location, m.id->length).toString();
        QString shown = unescapedName(text.sliced(m.name.location, m.name.length));
        if (nameForID && id) {
            const qsizetype bar = id->indexOf(u'|');
            const std::optional<QString> looked = nameForID(bar < 0 ? *id : id->left(bar));
            if (looked && isUsableDisplayName(*looked)) shown = *looked;
        }
        const qsizetype start = out.display.size();
        out.display += embed ? QStringView(u"![[") : QStringView(u"[[");
        out.display += shown;
        out.display += u"]]";
        out.metadata.insert(RangeKey{start, out.display.size() - start}, LinkMetadata{std::move(id), m.range});
        copied = m.range.end();
    }
    out.display += text.sliced(copied);
    return out;
}

WikiLinkService::StorageState
WikiLinkService::makeStorageState(const QString& display, const Metadata& existingMetadata, const IdentifierAt& idAt) {
    StorageState out;
    if (!display.contains(u"[[")) {
        out.storage = display;
        return out;
    }
    const std::vector<DisplayLink> links = displayLinkRanges(display);
    const QStringView text(display);
    out.storage.reserve(display.size() + display.size() / 8);
    out.metadata.reserve(qsizetype(links.size()));
    qsizetype copied = 0;
    for (const DisplayLink& link : links) {
        out.storage += text.sliced(copied, link.range.location - copied);
        const qsizetype open = link.isEmbed ? 3 : 2;
        const qsizetype nameLength = std::max<qsizetype>(0, link.range.length - open - 2);
        const qsizetype nameStart = link.range.location + open;
        std::optional<QString> id;
        if (nameLength > 0 && idAt) id = idAt(nameStart);
        if (!id) {
            const auto found = existingMetadata.constFind(RangeKey{link.range.location, link.range.length});
            if (found != existingMetadata.cend()) id = found->id;
        }
        // Written inside the link it would end or split it: keep the link
        // whole and leave the identifier out.
        if (id && identifierBreaksLink(*id)) id.reset();
        const qsizetype start = out.storage.size();
        appendStoredLink(out.storage, link.isEmbed, text.sliced(nameStart, nameLength), id);
        out.metadata.insert(RangeKey{link.range.location, link.range.length},
                            LinkMetadata{std::move(id), TextRange::fromBounds(start, out.storage.size())});
        copied = link.range.end();
    }
    out.storage += text.sliced(copied);
    return out;
}

std::optional<WikiLinkService::StorageState>
WikiLinkService::updatedStorageState(const QString& displayText, TextRange editedRange,
                                     std::optional<qsizetype> changeInLength, const QString& previousStorage,
                                     const Metadata& previousMetadata) {
    const qsizetype a = editedRange.location;
    const qsizetype b = editedRange.length;
    if (!changeInLength || a < 0 || b < 0 || b > incrementalEditLimit || a + b > displayText.size())
        return std::nullopt;
    const qsizetype c = *changeInLength;
    const qsizetype replaced = b - c;  // the length the edit replaced
    if (replaced < 0) return std::nullopt;

    const QStringView text(displayText);
    const qsizetype windowStart = std::max<qsizetype>(0, a - incrementalLinkMargin);
    const qsizetype windowEnd = std::min(displayText.size(), a + b + incrementalLinkMargin);
    const QStringView window = text.sliced(windowStart, windowEnd - windowStart);
    if (window.contains(u"[[") || window.contains(u"]]")) return std::nullopt;

    // The table is in range order: the links before the edit are a prefix,
    // and the guard can only meet the links around its start.
    const TextRange guard{windowStart, replaced + 2 * incrementalLinkMargin};
    const QList<Metadata::Entry>& entries = previousMetadata.entries_;
    const auto firstAtOrAfter = [&](qsizetype location) {
        return std::partition_point(entries.cbegin(), entries.cend(),
                                    [&](const Metadata::Entry& e) { return e.key.location < location; });
    };
    // Any link that reaches into the guard starts before its end; links do
    // not overlap, so only the last one starting before its start can reach
    // over it.
    auto near = firstAtOrAfter(guard.location);
    if (near != entries.cbegin()) --near;
    for (; near != entries.cend() && near->key.location < guard.end(); ++near)
        if (near->key.range().intersects(guard)) return std::nullopt;

    const auto edited = firstAtOrAfter(a);
    qsizetype storageShift = 0;
    for (auto e = entries.cbegin(); e != edited; ++e) storageShift += e->metadata.storageRange.length - e->key.length;
    const qsizetype mapped = a + storageShift;
    if (mapped < 0 || mapped + replaced > previousStorage.size()) return std::nullopt;
    // Removing a "]" or a line break lets a name run on, however far from the
    // edit, to a later "]]": "[[ab]cd [[x]]" less its first "]" is one link.
    // The link's structure changed away from the edit, so convert in full.
    const QStringView before(previousStorage);
    const QStringView removedText = before.sliced(mapped, replaced);
    if (removedText.contains(u']') || removedText.contains(u'\r') || removedText.contains(u'\n')) return std::nullopt;

    StorageState out;
    out.storage.reserve(previousStorage.size() + c);
    out.storage += before.first(mapped);
    out.storage += text.sliced(a, b);
    out.storage += before.sliced(mapped + replaced);

    out.metadata = previousMetadata.movedFrom(a + replaced, c);
    return out;
}

WikiLinkService::Metadata WikiLinkService::Metadata::movedFrom(qsizetype location, qsizetype change) const {
    Metadata out = *this;  // shared until something moves
    if (change == 0) return out;
    const auto first = std::partition_point(entries_.cbegin(), entries_.cend(),
                                            [&](const Entry& e) { return e.key.location < location; });
    const qsizetype from = first - entries_.cbegin();
    if (from == entries_.size()) return out;
    Entry* const data = out.entries_.data();  // the one copy of the table
    for (qsizetype i = from; i < out.entries_.size(); ++i) {
        data[i].key.location += change;
        data[i].metadata.storageRange = data[i].metadata.storageRange.shifted(change);
    }
    return out;
}

WikiLinkService::Metadata::const_iterator WikiLinkService::Metadata::constFind(const RangeKey& key) const {
    const auto at = std::lower_bound(entries_.cbegin(), entries_.cend(), key,
                                     [](const Entry& e, const RangeKey& k) { return e.key < k; });
    return at != entries_.cend() && at->key == key ? const_iterator(&*at) : cend();
}

WikiLinkService::LinkMetadata WikiLinkService::Metadata::value(const RangeKey& key) const {
    const const_iterator found = constFind(key);
    return found != cend() ? *found : LinkMetadata{};
}

void WikiLinkService::Metadata::insert(const RangeKey& key, LinkMetadata metadata) {
    if (entries_.isEmpty() || entries_.constLast().key < key) {
        entries_.append(Entry{key, std::move(metadata)});
        return;
    }
    const auto at = std::lower_bound(entries_.cbegin(), entries_.cend(), key,
                                     [](const Entry& e, const RangeKey& k) { return e.key < k; });
    const qsizetype index = at - entries_.cbegin();
    if (at != entries_.cend() && at->key == key)
        entries_[index].metadata = std::move(metadata);
    else
        entries_.insert(index, Entry{key, std::move(metadata)});
}

std::optional<QString> WikiLinkService::resolveIdentifier(const QVariant& link, const IdentifierAt& idAt,
                                                          qsizetype index) {
    if (idAt)
        if (std::optional<QString> id = idAt(index)) return id;
    if (link.typeId() == QMetaType::QString) return link.toString();
    return std::nullopt;
}

WikiLinkService::DisplayFragment WikiLinkService::displayFragmentAndID(const QString& fragment) {
    DisplayState state = makeDisplayState(fragment);
    DisplayFragment out;
    out.display = std::move(state.display);
    // The fragment is one link; of several, the first.
    if (!state.metadata.isEmpty()) out.id = state.metadata.cbegin()->id;
    return out;
}

TextRange WikiLinkService::caretRangeAfterReplacing(TextRange displayRange, const QString& fragment) {
    return {displayRange.location + displayFragmentAndID(fragment).display.size(), 0};
}

}  // namespace markdown
