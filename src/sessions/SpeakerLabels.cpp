/*
 * Reads a transcript's lines to work out who speaks and when, and to check, change or interpret
 * the labels they carry. isPlaceholder is the shared test: the speaker summary, the name check,
 * the display decision and the suggestions all rest on it. Both public ways to list speakers end
 * in one template, which folds the lines into one entry per speaker number. Renaming passes the
 * new name through rejection first and then rewrites the matching lines in place. Mapping labels
 * to tracks is separate and uses the two token sets directly.
 */
#include "sessions/SpeakerLabels.h"

#include "core/Graphemes.h"
#include "core/Text.h"

#include <unicode/uchar.h>

#include <QHash>

#include <algorithm>
#include <cstdint>

namespace sessions {
using core::text::Graphemes;
namespace {

// Kept apart from the remote tokens because segmentsForDisplay needs to know which side a word
// names; isPlaceholder only needs the union. Entries must be lower case, since labels are
// lowercased before the lookup.
const QSet<QString>& localTokens() {
    static const QSet<QString> tokens{QStringLiteral("local"), QStringLiteral("you"), QStringLiteral("me")};
    return tokens;
}

const QSet<QString>& remoteTokens() {
    static const QSet<QString> tokens{QStringLiteral("remote"), QStringLiteral("them"), QStringLiteral("peer")};
    return tokens;
}

// A number character in the broad Unicode sense (any numeric type), judged by
// the cluster's first code point.
bool isNumberCluster(QStringView cluster) {
    // The first code unit is read below, so an empty cluster has to leave here.
    if (cluster.isEmpty()) return false;
    char32_t c = cluster[0].unicode();
    // Digits outside the basic plane take two UTF-16 units; a lone half has no numeric type, so
    // the pair is joined before the lookup.
    if (cluster[0].isHighSurrogate() && cluster.size() > 1) c = QChar::surrogateToUcs4(cluster[0], cluster[1]);
    return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Brings labels and handles to one form for comparison: " @Ana" and "ana" both give "ana". A label
// of nothing but @ signs gives an empty string, which segmentsForDisplay treats as naming nobody.
QString handleForm(const QString& label) {
    QString s = core::text::trimmed(label);
    qsizetype at = 0;
    while (at < s.size() && s[at] == u'@') ++at;
    return core::text::lowercased(s.mid(at));
}

// Saturating, so corrupt times cannot overflow.
std::int64_t duration(const Session::Segment& s) {
    std::int64_t d;
    // The subtraction can overflow in either direction: an end after the start counts as the
    // longest time, an end before it as none. Without overflow, a line from 5000 to 3000 gives
    // -2000, which the next line raises to 0.
    if (__builtin_sub_overflow(s.endMs, s.startMs, &d)) return s.endMs > s.startMs ? INT64_MAX : 0;
    return std::max<std::int64_t>(d, 0);
}

// Clamps to the maximum only, which is enough because both operands come from duration and are
// never negative.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

}  // namespace

const QSet<QString>& SpeakerLabels::reservedTokens() {
    // Built from the two side sets, so a token added to either one is reserved as well.
    static const QSet<QString> tokens = localTokens() + remoteTokens();
    return tokens;
}

// Speaker numbers count from 0 but are shown from 1: number 2 reads "Speaker 3".
QString SpeakerLabels::placeholder(std::int64_t speakerId) {
    return QStringLiteral("Speaker ") + QString::number(speakerId + 1);
}

// "Speaker 12" is a placeholder because what follows the eight-character prefix is all numbers;
// "Speaker 2b" is not, because of the "b". A blank label counts as a placeholder too.
bool SpeakerLabels::isPlaceholder(const QString& label) {
    const QString trimmed = core::text::trimmed(label);
    if (trimmed.isEmpty()) return true;
    const QString lower = core::text::lowercased(trimmed);
    if (reservedTokens().contains(lower)) return true;
    if (!lower.startsWith(QLatin1String("speaker "))) return false;
    // The prefix is cut from the trimmed text and not from the lowercased one, because lowercasing
    // can change a string's length.
    const QStringView head = Graphemes::prefix(trimmed, 8);
    if (head.isNull()) return false;
    const QStringView rest = QStringView(trimmed).mid(head.size());
    if (rest.isEmpty()) return false;
    bool allNumbers = true;
    Graphemes::forEach(rest, [&](QStringView cluster) {
        // Overwritten for each cluster, so the result relies on the walk ending once the callback
        // returns false.
        allNumbers = isNumberCluster(cluster);
        return allNumbers;
    });
    return allNumbers;
}

namespace {

template <class Lines>
std::vector<SpeakerLabels::Speaker> speakersOf(const Lines& segments) {
    using Speaker = SpeakerLabels::Speaker;
    std::vector<Speaker> out;
    // Whether each speaker's label is still a placeholder: a proper name,
    // once found, is never looked at again (a transcript has thousands of lines).
    std::vector<bool> placeholderLabel;
    // Maps a speaker number to its position in out. Positions stay valid while out grows, where
    // pointers would not, but the final sort makes them stale, so no lookup may follow it.
    QHash<std::int64_t, std::size_t> index;
    for (const Session::Segment& s : segments) {
        // Lines without a speaker number, or with a negative one, belong to no entry and add to no
        // total.
        if (!s.speakerId || *s.speakerId < 0) continue;
        auto it = index.constFind(*s.speakerId);
        if (it == index.cend()) {
            index.insert(*s.speakerId, out.size());
            out.push_back({*s.speakerId, s.speaker, s.startMs, 1, duration(s)});
            placeholderLabel.push_back(SpeakerLabels::isPlaceholder(s.speaker));
            continue;
        }
        Speaker& sp = out[*it];
        // Lines need not arrive in time order, so a later one can move the first-heard time back.
        sp.firstHeardMs = std::min(sp.firstHeardMs, s.startMs);
        sp.segmentCount += 1;
        sp.speakingMs = addSaturating(sp.speakingMs, duration(s));
        // Cheap tests come first: isPlaceholder runs only while the entry lacks a proper name and
        // the line's label differs from the one already judged. "First" name therefore means first
        // in the order of the lines, not in time.
        if (placeholderLabel[*it] && s.speaker != sp.label && !SpeakerLabels::isPlaceholder(s.speaker)) {
            sp.label = s.speaker;
            placeholderLabel[*it] = false;
        }
    }
    std::sort(out.begin(), out.end(), [](const Speaker& a, const Speaker& b) {
        if (a.firstHeardMs != b.firstHeardMs) return a.firstHeardMs < b.firstHeardMs;
        return a.speakerId < b.speakerId;
    });
    return out;
}

}  // namespace

std::vector<SpeakerLabels::Speaker> SpeakerLabels::speakers(const std::vector<Session::Segment>& segments) {
    return speakersOf(segments);
}

std::vector<SpeakerLabels::Speaker> SpeakerLabels::speakersOfTranscript(const Session::Transcript& segments) {
    return speakersOf(segments);
}

std::optional<QString> SpeakerLabels::rejection(const QString& name) {
    const QString trimmed = core::text::trimmed(name);
    // Blank is accepted because rename takes it as a request to restore the placeholder.
    if (trimmed.isEmpty()) return std::nullopt;
    // Must precede the isPlaceholder test, which also matches reserved words and would answer with
    // the more general message.
    if (reservedTokens().contains(core::text::lowercased(trimmed)))
        return QStringLiteral("\"%1\" is reserved - it means \"the other side of the conversation\" on your other "
                              "devices, so this speaker would show up there as the wrong person.")
            .arg(trimmed);
    if (isPlaceholder(trimmed))
        return QStringLiteral("\"%1\" is a placeholder name - pick something that identifies the person.").arg(trimmed);
    return std::nullopt;
}

bool SpeakerLabels::rename(std::int64_t speakerId, const QString& name, Session::Transcript& segments) {
    // The work is done on a copy that is stored back only if a line changed, so a refused or
    // pointless rename leaves the shared transcript untouched.
    std::vector<Session::Segment> lines = segments.toVector();
    if (!rename(speakerId, name, lines)) return false;
    segments = std::move(lines);
    return true;
}

bool SpeakerLabels::rename(std::int64_t speakerId, const QString& name, std::vector<Session::Segment>& segments) {
    if (speakerId < 0) return false;
    QString label = core::text::trimmed(name);
    // Checked before the placeholder is filled in, since rejection would refuse "Speaker 3"
    // itself. A refused name and a name that changes nothing both return false.
    if (rejection(label)) return false;
    if (label.isEmpty()) label = placeholder(speakerId);
    bool changed = false;
    for (Session::Segment& s : segments) {
        // A line without a speaker number never equals speakerId, so it keeps its label.
        if (s.speakerId != speakerId || s.speaker == label) continue;
        s.speaker = label;
        changed = true;
    }
    return changed;
}

std::vector<Session::Segment> SpeakerLabels::segmentsForDisplay(const std::vector<Session::Segment>& segments,
                                                                const std::optional<QString>& myHandle) {
    const QString mine = myHandle ? handleForm(*myHandle) : QString();
    // Side tokens are tested before the user's own handle, so a handle that happens to be "them"
    // still means the other side. Without a match the line keeps the track it had.
    const auto trackOf = [&](const QString& label) -> std::optional<Session::Track> {
        const QString handle = handleForm(label);
        if (handle.isEmpty()) return std::nullopt;
        if (localTokens().contains(handle)) return Session::Track::you;
        if (remoteTokens().contains(handle)) return Session::Track::them;
        if (!mine.isEmpty() && handle == mine) return Session::Track::you;
        return std::nullopt;
    };
    // A speaker's lines repeat one label: each label is judged once.
    QHash<QString, std::optional<Session::Track>> judged;
    std::vector<Session::Segment> out = segments;
    for (Session::Segment& s : out) {
        auto it = judged.constFind(s.speaker);
        // Labels that name no side are stored as well, as an empty result, so they are not judged
        // again.
        if (it == judged.cend()) it = judged.insert(s.speaker, trackOf(s.speaker));
        if (*it) s.track = **it;
    }
    return out;
}

bool SpeakerLabels::shouldShowLabels(const std::vector<Session::Segment>& segments) {
    const auto all = speakers(segments);
    // Two speakers need telling apart even when both are placeholders; a lone speaker is worth a
    // label only if it has a proper name.
    if (all.size() >= 2) return true;
    if (all.empty()) return false;
    return !isPlaceholder(all.front().label);
}

QStringList SpeakerLabels::suggestions(const QStringList& attendees, std::int64_t speakerId,
                                       const std::vector<Session::Segment>& segments) {
    const auto all = speakers(segments);
    QSet<QString> inUse;
    std::optional<QString> current;
    for (const Speaker& sp : all) {
        if (sp.speakerId != speakerId) {
            // Placeholders of other speakers do not block an attendee, since they identify nobody.
            if (!isPlaceholder(sp.label)) inUse.insert(core::text::lowercased(sp.label));
        } else if (!current) {
            current = core::text::lowercased(sp.label);
        }
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString& attendee : attendees) {
        const QString name = core::text::trimmed(attendee);
        if (name.isEmpty()) continue;
        const QString lower = core::text::lowercased(name);
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        // Leaves out names held by other speakers and the one this speaker already has. If the
        // speaker has no entry, current is empty and equals no name.
        if (inUse.contains(lower) || lower == current) continue;
        if (rejection(name)) continue;
        out.push_back(name);
    }
    return out;
}

}  // namespace sessions
