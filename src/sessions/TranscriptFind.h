#pragma once
// Where a find query occurs in the lines of a transcript.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace sessions {

struct TranscriptFind {
    TranscriptFind() = delete;

    struct Occurrence {
        std::size_t lineIndex = 0;
        qsizetype offset = 0;  // UTF-16 offset of the match start within the line's text
        friend bool operator==(const Occurrence&, const Occurrence&) = default;
    };

    // Every match of the trimmed query, ignoring letter case and diacritics, overlapping
    // matches included; in line order, then by position. A blank query finds nothing.
    static std::vector<Occurrence> occurrences(const QStringList& lineTexts, const QString& query);
};

}  // namespace sessions
