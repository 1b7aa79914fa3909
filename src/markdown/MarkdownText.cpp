/*
 * Finds line bounds, trims and measures characters in UTF-16 text without copying it. Positions
 * and lengths are in UTF-16 units throughout. The line functions build on one another: a range is
 * found by walking back to its line's start, then forward past the terminator. Plain ASCII is
 * settled by direct comparison, and only other text pays for the Unicode lookups.
 */
#include "markdown/MarkdownText.h"

#include "core/Graphemes.h"
#include "core/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace markdown::text {

qsizetype lineEnd(QStringView text, qsizetype start) {
    const qsizetype n = text.size();
    const char16_t* d = text.utf16();
    for (qsizetype i = start; i < n; ++i) {
        const char16_t c = d[i];
        // Passes most ASCII with one test. U+000B and U+000C fall through it but match nothing
        // below, so they do not end a line here.
        if (c > u'\r' && c < 0x85) continue;
        if (c == u'\n' || c == 0x85 || c == 0x2028 || c == 0x2029) return i + 1;
        if (c == u'\r') return i + 1 < n && d[i + 1] == u'\n' ? i + 2 : i + 1;
    }
    return n;
}

qsizetype lineStart(QStringView text, qsizetype position) {
    const char16_t* d = text.utf16();
    qsizetype i = std::min(position, text.size());
    // The LF of a CR LF ends the line its CR ends.
    if (i < text.size() && d[i] == u'\n' && i > 0 && d[i - 1] == u'\r') --i;
    while (i > 0 && !isLineTerminator(d[i - 1])) --i;
    return i;
}

TextRange lineRange(QStringView text, qsizetype position) {
    const qsizetype start = lineStart(text, position);
    return TextRange::fromBounds(start, lineEnd(text, start));
}

TextRange lineRangeCovering(QStringView text, TextRange range) {
    const TextRange first = lineRange(text, range.location);
    if (range.length <= 0) return first;
    // Looks at the last unit covered, not the one after it: in "a\nb" the range of the first two
    // units stays on the first line.
    const TextRange last = lineRange(text, range.end() - 1);
    return TextRange::fromBounds(first.location, std::max(first.end(), last.end()));
}

QStringView trimmed(QStringView s) {
    const char16_t* d = s.utf16();
    qsizetype begin = 0, end = s.size();
    while (begin < end) {
        char32_t c;
        qsizetype next = begin;
        // Reads a surrogate pair as one code point, and `begin` moves only once that is known to
        // be white space, so no pair is split.
        U16_NEXT(d, next, end, c);
        if (c > u' ' && c < 0x80) break;
        if (!core::text::isWhitespaceOrNewline(c)) break;
        begin = next;
    }
    // Stops at `begin`, so text that is all white space gives an empty view.
    while (end > begin) {
        char32_t c;
        qsizetype prev = end;
        U16_PREV(d, begin, prev, c);
        if (c > u' ' && c < 0x80) break;
        if (!core::text::isWhitespaceOrNewline(c)) break;
        end = prev;
    }
    return s.sliced(begin, end - begin);
}

qsizetype characterEnd(QStringView s, qsizetype position) {
    const qsizetype n = s.size();
    if (position >= n) return n;
    const char16_t c = s[position].unicode();
    if (c < 0x80) {
        if (c == u'\r' && position + 1 < n && s[position + 1] == u'\n') return position + 2;
        // An ASCII unit stands alone only when no non-ASCII unit follows, since that could be a
        // combining mark: "e" and U+0301 are one character of two units.
        if (position + 1 == n || s[position + 1].unicode() < 0x80) return position + 1;
    }
    return position + core::text::Graphemes::prefix(s.sliced(position), 1).size();
}

qsizetype characterCount(QStringView s) { return core::text::Graphemes::count(s); }

// `position` must be below the size, as the unit there is read unchecked. Beyond ASCII, fractions
// and Roman numeral signs count as well as digits.
bool isNumberCharacter(QStringView s, qsizetype position) {
    const char16_t c = s[position].unicode();
    if (c < 0x80) return isAsciiDigit(c);
    char32_t cp;
    qsizetype i = position;
    U16_NEXT(s.utf16(), i, s.size(), cp);
    return u_getIntPropertyValue(UChar32(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace markdown::text
