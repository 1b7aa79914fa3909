#pragma once
// Typing rules for lists, quotes, pairs and fences. The editor's change hook
// asks handleInsertion before a keystroke lands; a rule that handles it makes
// its own edit and answers false, so the keystroke's own change is dropped.
// Main thread only.
#include "markdown/MarkdownTextTarget.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace markdown {

class MarkdownLists {
public:
    MarkdownLists() = delete;

    // The line patterns (ICU syntax), compiled once on first use.
    // A list line: group 1 the marker with its task box and the white space
    // after it, group 2 the number of an ordered item.
    static constexpr const char16_t* listPattern = u"^\\s*((?:(\\d+)\\.|[-\u2022*+])(?:\\s+\\[[ xX]\\])?\\s+)";
    // A quote line: group 1 up to three spaces, group 2 the markers.
    static constexpr const char16_t* blockquotePattern = u"^( {0,3})(>+(?:[ \\t]+>+)*)[ \\t]";
    // A dash not followed by white space: an item being started.
    static constexpr const char16_t* dashNoSpacePattern = u"^\\s*-(?!\\s)";
    static constexpr const char16_t* leadingWhitespacePattern = u"^\\s*";

    // True when the target should apply the change itself. `isInsideCodeBlock`
    // absent: worked out from the text.
    static bool handleInsertion(MarkdownTextTarget& target, TextRange affectedCharRange,
                                const std::optional<QString>& replacementString,
                                std::optional<bool> isInsideCodeBlock = std::nullopt);
    // A closer typed where the rules put the same one in steps over it: the
    // caret moves past it and nothing is typed. True when it did.
    static bool stepOverClosing(MarkdownTextTarget& target, TextRange affectedCharRange,
                                const std::optional<QString>& replacementString);
    // Replaces `range` (clamped to the text) as one programmatic edit; false
    // when the target refused.
    static bool performEdit(MarkdownTextTarget& target, TextRange range, const QString& text);
    // Tabs plus spaces halved (rounded down) over the whole of `whitespace`.
    static int indentLevel(QStringView whitespace);
    // Pasted text, with the quote markers of the line at `location` repeated
    // after each of its line breaks when that line is a quote line.
    static QString blockquoteContinuedPaste(const QString& pasted, qsizetype location, const QString& text);

    // The number after `digits` (decimal digits of one script), as text of
    // any length: "9" gives "10", "99999999999999999999" gives
    // "100000000000000000000".
    static QString nextListNumber(QStringView digits);
};

}  // namespace markdown
