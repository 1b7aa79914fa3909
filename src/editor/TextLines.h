#pragma once
// Lines and paragraphs of the editor's display text, in UTF-16 units.
#include "markdown/TextRange.h"

#include <QString>

#include <algorithm>

namespace editor::lines {

inline bool isLineBreak(QChar c) {
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029) ||
           c == QChar(0x85);
}

// The paragraph around `location`: its line with the line break.
inline markdown::TextRange paragraphAt(const QString& text, qsizetype location) {
    const qsizetype n = text.size();
    location = std::clamp<qsizetype>(location, 0, n);
    qsizetype start = location;
    while (start > 0 && text.at(start - 1) != QLatin1Char('\n')) --start;
    qsizetype end = location;
    while (end < n && text.at(end) != QLatin1Char('\n')) ++end;
    if (end < n) ++end;
    return {start, end - start};
}

// The line around `location` without its line break.
inline markdown::TextRange lineContentAt(const QString& text, qsizetype location) {
    markdown::TextRange p = paragraphAt(text, location);
    while (p.length > 0 && isLineBreak(text.at(p.end() - 1))) --p.length;
    return p;
}

// The part of `range` inside a text of `length` units.
inline markdown::TextRange clampedTo(markdown::TextRange range, qsizetype length) {
    const qsizetype s = std::clamp<qsizetype>(range.location, 0, length);
    return markdown::TextRange::fromBounds(s, std::clamp<qsizetype>(range.end(), s, length));
}

}  // namespace editor::lines
