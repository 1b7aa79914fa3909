/*
 * Turns a question into search words, counts those words in transcripts and cuts excerpts around a
 * match. Words from terms, and the shortened forms stems derives from them, are lower-case and
 * composed (NFC); countable brings a transcript into the same form, so occurrences and occursIn
 * can compare plain UTF-16 units through nextOccurrence. The excerpt takes another path: snippet
 * searches the original text with the folding search and returns the original spelling. The
 * functions are pure apart from constant tables built on first use.
 */
#include "chat/ChatQuery.h"

#include "core/Graphemes.h"
#include "core/Text.h"
#include "core/TextSearch.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <vector>

namespace chat {
using core::text::Graphemes;
namespace {

// An empty view gives 0 and a lone surrogate gives its own value; neither is a letter or a number,
// so startsWordCharacter rejects both.
char32_t firstCodePoint(QStringView s) {
    if (s.isEmpty()) return 0;
    if (s[0].isHighSurrogate() && s.size() > 1 && s[1].isLowSurrogate()) return QChar::surrogateToUcs4(s[0], s[1]);
    return s[0].unicode();
}

// Only the first code point decides, so a letter with combining marks counts as the letter.
// Apostrophes and hyphens are neither letters nor numbers and therefore split words: "don't" is
// read as "don" and "t".
bool startsWordCharacter(QStringView cluster) {
    return (U_GET_GC_MASK(UChar32(firstCodePoint(cluster))) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Whether the code point continues the character before it (a combining mark,
// a joiner): a match that stops in front of it ends inside a character.
bool continuesCharacter(char32_t c) {
    const auto gcb = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK;
}

// The views point into the caller's text and are valid only as long as its buffer is; stems relies
// on that to turn a view back into an offset.
std::vector<QStringView> clustersOf(QStringView s) {
    std::vector<QStringView> out;
    Graphemes::forEach(s, [&](QStringView cluster) {
        out.push_back(cluster);
        return true;
    });
    return out;
}

// Offsets of every cluster boundary of the text, 0 and its length included.
std::vector<qsizetype> clusterBoundaries(QStringView s) {
    std::vector<qsizetype> out{0};
    qsizetype at = 0;
    Graphemes::forEach(s, [&](QStringView cluster) {
        at += cluster.size();
        out.push_back(at);
        return true;
    });
    return out;
}

// The start of the line holding `at`.
qsizetype lineStartAtOrBefore(const QString& text, qsizetype at) {
    // The early return matters because lastIndexOf takes a start of -1 as the last character.
    // Searching from at - 1 leaves a line feed at `at` itself in the line it ends.
    if (at <= 0) return 0;
    const qsizetype feed = text.lastIndexOf(QLatin1Char('\n'), at - 1);
    return feed < 0 ? 0 : feed + 1;
}

// Just past the line feed that ends the line holding `at`, or the text's end.
qsizetype lineEndAtOrAfter(const QString& text, qsizetype at) {
    if (at >= text.size()) return text.size();
    const qsizetype feed = text.indexOf(QLatin1Char('\n'), at);
    return feed < 0 ? text.size() : feed + 1;
}

// Where the match of `foldedSize` folded units starting at `start` ends: the
// first code point boundary that holds them all, with any following code points
// that fold to nothing (dropped accents) taken along.
qsizetype matchEnd(QStringView text, qsizetype start, qsizetype foldedSize) {
    // Walks the original text because folding can change the number of units. For a match of
    // "cafe" on "cafe" plus U+0301, the first loop stops after the "e" with four folded units, and
    // the second takes the accent along if it folds to nothing.
    qsizetype at = start;
    qsizetype folded = 0;
    auto step = [&](qsizetype from) {
        const qsizetype width = (text[from].isHighSurrogate() && from + 1 < text.size()) ? 2 : 1;
        return std::pair{width, core::text::searchFolded(text.mid(from, width)).size()};
    };
    while (at < text.size() && folded < foldedSize) {
        const auto [width, units] = step(at);
        folded += units;
        at += width;
    }
    while (at < text.size()) {
        const auto [width, units] = step(at);
        if (units != 0) break;
        at += width;
    }
    return at;
}

}  // namespace

const QSet<QString>& ChatQuery::stopWords() {
    static const QSet<QString> words = [] {
        static constexpr std::array kWords = {
            u"the",  u"and",  u"for",    u"was",     u"were",      u"what",   u"when", u"where", u"who",   u"why",
            u"how",  u"did",  u"does",   u"do",      u"you",       u"your",   u"our",  u"with",  u"about", u"from",
            u"that", u"this", u"there",  u"their",   u"they",      u"them",   u"have", u"has",   u"had",   u"are",
            u"any",  u"all",  u"can",    u"could",   u"would",     u"should", u"will", u"say",   u"said",  u"tell",
            u"told", u"talk", u"talked", u"discuss", u"discussed", u"last",   u"next", u"week",  u"day",   u"days",
            u"time", u"get",  u"got",    u"let",     u"make",      u"made",
        };
        QSet<QString> set;
        for (const char16_t* w : kWords) set.insert(QString::fromUtf16(w));
        return set;
    }();
    return words;
}

QStringList ChatQuery::terms(const QString& text) {
    // Composing after lower-casing gives the form that countable produces; without it, an accented
    // word could be missed merely because its accent is stored separately.
    const QString lower = core::text::nfc(core::text::lowercased(text));
    QStringList taken;
    QString word;
    qsizetype wordLength = 0;
    // Returns false once enough words are taken.
    auto finishWord = [&] {
        // Length is counted in characters, not UTF-16 units. Repeated words are dropped, and the
        // rest keep the order in which they first appear.
        if (wordLength >= kMinTermLength && !stopWords().contains(word) && !taken.contains(word)) taken.append(word);
        word.clear();
        wordLength = 0;
        return taken.size() < kMaxTerms;
    };
    bool more = true;
    Graphemes::forEach(lower, [&](QStringView cluster) {
        if (startsWordCharacter(cluster)) {
            word += cluster;
            ++wordLength;
            return true;
        }
        if (wordLength > 0) more = finishWord();
        return more;
    });
    // A word that runs to the end of the text has no separator to finish it. The test of `more`
    // keeps a full list from growing past kMaxTerms.
    if (more && wordLength > 0) finishWord();
    return taken;
}

QStringList ChatQuery::stems(const QStringList& terms) {
    // The order matters, as the first suffix that fits ends the search: "ings" must come before
    // "s", or "meetings" would become "meeting" instead of "meet". A suffix that would leave fewer
    // than kMinStemLength characters is passed over and a shorter one may still apply.
    static const std::array<QString, 8> suffixes = {
        QStringLiteral("ings"), QStringLiteral("ing"), QStringLiteral("ies"), QStringLiteral("edly"),
        QStringLiteral("ed"),   QStringLiteral("es"),  QStringLiteral("ly"),  QStringLiteral("s"),
    };
    // Starts with the terms themselves, so a stem that is already searched for is not returned,
    // and two terms with the same stem yield it once.
    QSet<QString> known(terms.begin(), terms.end());
    QStringList out;
    for (const QString& term : terms) {
        const auto clusters = clustersOf(term);
        const auto n = qsizetype(clusters.size());
        for (const QString& suffix : suffixes) {
            // Suffixes are ASCII: one character per letter.
            const qsizetype k = suffix.size();
            if (n - k < kMinStemLength) continue;
            bool matches = true;
            for (qsizetype i = 0; i < k && matches; ++i) matches = clusters[std::size_t(n - k + i)] == suffix.mid(i, 1);
            if (!matches) continue;
            // The distance between the two pointers is the UTF-16 offset of the suffix, which can
            // differ from n - k when a character takes several units.
            const QString stem = term.left(clusters[std::size_t(n - k)].data() - term.data());
            if (!known.contains(stem)) {
                known.insert(stem);
                out.append(stem);
            }
            break;
        }
    }
    return out;
}

// Gives nothing when the term folds to nothing, when it does not occur, or when the excerpt is
// blank after trimming. Only the first match is shown.
std::optional<QString> ChatQuery::snippet(const QString& term, const QString& text, int width) {
    const core::text::InsensitiveQuery query(term);
    if (query.isEmpty()) return std::nullopt;
    const auto starts = query.offsetsIn(text);
    if (starts.empty()) return std::nullopt;
    const qsizetype start = starts.front();
    const qsizetype end = matchEnd(text, start, core::text::searchFolded(term).size());

    // Half of the width left over by the term goes to each side: a width of 100 and a term of 6
    // characters give 47. A term wider than the width gets no margin.
    const qsizetype margin = std::max<qsizetype>(0, (qsizetype(width) - length(term)) / 2);

    // Characters are found only in whole lines around the match (a line feed
    // always ends a character), widened until the margins fit: a transcript is
    // long, an excerpt short.
    qsizetype from = 0;
    qsizetype to = 0;
    for (qsizetype reach = 4 * (margin + 1);; reach *= 4) {
        const qsizetype a = lineStartAtOrBefore(text, std::max<qsizetype>(0, start - reach));
        const qsizetype b = lineEndAtOrAfter(text, std::min(text.size(), end + reach));
        auto bounds = clusterBoundaries(QStringView(text).mid(a, b - a));
        for (qsizetype& at : bounds) at += a;
        const auto last = qsizetype(bounds.size()) - 1;
        // The clusters the match touches: from the one holding its start to the
        // first boundary at or after its end.
        const qsizetype first = qsizetype(std::upper_bound(bounds.begin(), bounds.end(), start) - bounds.begin()) - 1;
        const qsizetype after = qsizetype(std::lower_bound(bounds.begin(), bounds.end(), end) - bounds.begin());
        // Retries with four times the reach while a side lacks characters and the text continues
        // there. The loop ends at the latest when the slice covers the whole text, as both
        // conditions then fail.
        if ((a > 0 && first < margin) || (b < text.size() && after + margin > last)) continue;
        from = bounds[std::size_t(std::max<qsizetype>(0, first - margin))];
        to = bounds[std::size_t(std::min(last, after + margin))];
        break;
    }

    QString piece = text.mid(from, to - from);
    piece.replace(QLatin1Char('\n'), QLatin1Char(' '));
    piece = core::text::trimmed(piece);
    if (piece.isEmpty()) return std::nullopt;
    const QString ellipsis(QChar(0x2026));
    // An ellipsis marks a side where text was left out and comes on top of the width.
    if (from > 0) piece.prepend(ellipsis);
    if (to < text.size()) piece.append(ellipsis);
    return piece;
}

// Plain text is counted without a break iterator by taking one off for each CR LF: "a\r\nb" has 4
// units and 3 characters. The first unit from U+0300 up discards that count and has the whole text
// counted by clusters.
qsizetype ChatQuery::length(QStringView text) {
    qsizetype n = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x300) return Graphemes::count(text);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') --n;
    }
    return n;
}

// ASCII text is already composed, so lower-casing is enough. Composing can change the length of
// other text, so offsets in the result must not be used on the original.
QString ChatQuery::countable(const QString& text) {
    if (Graphemes::isAscii(text)) return text.toLower();
    return core::text::nfc(core::text::lowercased(text));
}

// The term must not be empty. A match followed by a joining mark is rejected, so "max" is not
// found in "max" plus U+0301, and the search resumes one unit later to catch an overlapping match.
qsizetype ChatQuery::nextOccurrence(QStringView term, QStringView countableText, qsizetype from) {
    while (true) {
        const qsizetype at = countableText.indexOf(term, from);
        if (at < 0) return -1;
        const qsizetype end = at + term.size();
        if (end < countableText.size() && continuesCharacter(firstCodePoint(countableText.mid(end)))) {
            from = at + 1;
            continue;
        }
        return at;
    }
}

// Counts matches that do not overlap, also inside longer words: "ana" occurs once in "banana". The
// empty term is turned away first because the search would never advance past it.
std::int64_t ChatQuery::occurrences(QStringView term, QStringView countableText) {
    if (term.isEmpty()) return 0;
    std::int64_t count = 0;
    for (qsizetype at = nextOccurrence(term, countableText, 0); at >= 0;
         at = nextOccurrence(term, countableText, at + term.size()))
        ++count;
    return count;
}

bool ChatQuery::occursIn(QStringView term, QStringView countableText) {
    return !term.isEmpty() && nextOccurrence(term, countableText, 0) >= 0;
}

}  // namespace chat
