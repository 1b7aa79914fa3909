#pragma once
// The text rules every Markdown parser shares: lines and their six
// terminators, trimming, user-perceived characters and numbers.
#include "markdown/TextRange.h"

#include <QStringView>

namespace markdown::text {

// LF, CR, U+0085, U+2028 and U+2029 (CR LF is one terminator of two units).
constexpr bool isLineTerminator(char16_t c) {
    return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The end of the line that starts at `start`, its terminator included.
qsizetype lineEnd(QStringView text, qsizetype start);
// The start of the line that holds `position` (the line a terminator ends is
// the line it belongs to).
qsizetype lineStart(QStringView text, qsizetype position);
// The line that holds `position`, terminator included; at the text's end, the
// empty stretch there unless the text ends without a terminator.
TextRange lineRange(QStringView text, qsizetype position);
// The lines that cover `range`, from the start of the first to the end of the
// last, terminators included.
TextRange lineRangeCovering(QStringView text, TextRange range);

// The text without white space and line breaks at either end: the rule of
// core::text::trimmed, on a view.
QStringView trimmed(QStringView s);

// Spaces and tabs only.
constexpr bool isSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }
constexpr bool isAsciiPunctuation(char16_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}
constexpr bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The end of the user-perceived character that starts at `position`.
qsizetype characterEnd(QStringView s, qsizetype position);
// Number of user-perceived characters.
qsizetype characterCount(QStringView s);
// Whether the character at `position` is a number by its Unicode properties
// (its first code point has a numeric type).
bool isNumberCharacter(QStringView s, qsizetype position);

}  // namespace markdown::text
