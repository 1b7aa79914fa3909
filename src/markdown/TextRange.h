#pragma once
// A stretch of a note: a location and a length in UTF-16 code units, the
// units QString indexes.
#include <QtGlobal>

namespace markdown {

struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    constexpr qsizetype end() const { return location + length; }
    constexpr bool contains(qsizetype position) const { return position >= location && position < end(); }
    // Whether `other` lies wholly inside this range.
    constexpr bool contains(TextRange other) const { return other.location >= location && other.end() <= end(); }
    // Whether the two share at least one unit.
    constexpr bool intersects(TextRange other) const {
        return other.location < end() && location < other.end() && length > 0 && other.length > 0;
    }
    constexpr TextRange shifted(qsizetype by) const { return {location + by, length}; }
    static constexpr TextRange fromBounds(qsizetype start, qsizetype end) { return {start, end - start}; }

    friend constexpr bool operator==(TextRange, TextRange) = default;
};

}  // namespace markdown
