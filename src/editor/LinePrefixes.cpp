/*
 * Tells whether a location sits in a bullet prefix, a task prefix or a rule line. Each lookup
 * first cuts out the line around the location and matches a pattern against that line alone, so
 * the cost does not grow with a match elsewhere in the text. Offsets found in the line are shifted
 * back to text positions, and no match gives an empty optional.
 */
#include "editor/LinePrefixes.h"

#include <algorithm>

namespace editor {

using markdown::TextRange;

const core::text::Regex& LinePrefixes::bulletListRegex() {
    static const core::text::Regex regex(u"(?m)^([ \\t]*)([-*+])([ \\t]+)(?!\\[[ xX]\\])");
    return regex;
}

const core::text::Regex& LinePrefixes::orderedListRegex() {
    static const core::text::Regex regex(u"(?m)^([ \\t]*)(\\d+[.)])([ \\t]+)(?!\\[[ xX]\\])");
    return regex;
}

const core::text::Regex& LinePrefixes::taskListRegex() {
    // The blank after the box is looked at but not consumed, so the match ends at "]"; "- [x]" at
    // the very end of a line does not match.
    static const core::text::Regex regex(u"(?m)^([ \\t]*)([-•*+]|\\d+\\.)([ \\t]+)(\\[[ xX]\\])(?=[ \\t])");
    return regex;
}

TextRange LinePrefixes::lineRange(qsizetype location, const QString& text) {
    const qsizetype at = std::clamp<qsizetype>(location, 0, text.size());
    // Searching from `at` - 1 leaves a newline at the location itself to the line it ends: in
    // "ab\ncd", 2 gives 0..3 and 3 gives 3..5. Zero is handled apart because lastIndexOf reads -1
    // as the last character.
    const qsizetype start = at == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    const qsizetype newline = text.indexOf(QLatin1Char('\n'), at);
    return TextRange::fromBounds(start, newline < 0 ? text.size() : newline + 1);
}

namespace {

// The prefix from group `first`'s start to group `last`'s end, matched once
// from the line's start.
std::optional<TextRange> prefixRange(const core::text::Regex& regex, qsizetype location, const QString& text,
                                     std::size_t first, std::size_t last, bool endIncluded) {
    const TextRange line = LinePrefixes::lineRange(location, text);
    const QStringView lineText = QStringView(text).mid(line.location, line.length);
    const auto match = regex.match(lineText);
    if (!match || match->whole().start != 0 || !match->group(first).matched() || !match->group(last).matched())
        return std::nullopt;
    const TextRange r =
        TextRange::fromBounds(line.location + match->group(first).start, line.location + match->group(last).end());
    // In "  - a" the bullet range is 2..4, so 1, in the indentation, is outside and 3 is inside; 4
    // would count only with `endIncluded`.
    const bool inside = location >= r.location && (location < r.end() || (endIncluded && location == r.end()));
    return inside ? std::optional(r) : std::nullopt;
}

}  // namespace

std::optional<TextRange> LinePrefixes::bulletSyntaxRange(qsizetype location, const QString& text) {
    return prefixRange(bulletListRegex(), location, text, 2, 3, false);
}

std::optional<TextRange> LinePrefixes::taskSyntaxRange(qsizetype location, const QString& text) {
    return prefixRange(taskListRegex(), location, text, 2, 4, true);
}

std::optional<TextRange> LinePrefixes::hrLineRange(qsizetype location, const QString& text) {
    static const core::text::Regex rule(u"^[ \\t]*(-{3,}|\\*{3,}|_{3,})[ \\t]*$");
    const TextRange line = lineRange(location, text);
    // Trimming drops the terminator and outer blanks for the test alone; the range returned still
    // covers them.
    const QStringView trimmed = QStringView(text).mid(line.location, line.length).trimmed();
    if (!rule.foundIn(trimmed)) return std::nullopt;
    return line;
}

}  // namespace editor
