#pragma once
// The list and rule prefixes of a line, found around a caret location: the
// selection handling compares the answers for the old and the new caret to
// tell when the caret enters or leaves a prefix.
#include "core/Regex.h"
#include "markdown/TextRange.h"

#include <QString>

#include <optional>

namespace editor {

struct LinePrefixes {
    LinePrefixes() = delete;

    // Groups: 1 indentation, 2 marker, 3 blanks; not before a checkbox.
    static const core::text::Regex& bulletListRegex();
    // Groups: 1 indentation, 2 number with "." or ")", 3 blanks; not before a checkbox.
    static const core::text::Regex& orderedListRegex();
    // Groups: 1 indentation, 2 marker ("-", "•", "*", "+" or a number with "."),
    // 3 blanks, 4 checkbox, which a blank must follow.
    static const core::text::Regex& taskListRegex();

    // The bullet marker and the blanks after it, when `location` is in them.
    static std::optional<markdown::TextRange> bulletSyntaxRange(qsizetype location, const QString& text);
    // A task's marker through its "]", when `location` is in it or just past it.
    static std::optional<markdown::TextRange> taskSyntaxRange(qsizetype location, const QString& text);
    // The whole line, terminator included, when it is a horizontal rule.
    static std::optional<markdown::TextRange> hrLineRange(qsizetype location, const QString& text);

    // The line holding `location` (clamped into the text), terminator included.
    static markdown::TextRange lineRange(qsizetype location, const QString& text);
};

}  // namespace editor
