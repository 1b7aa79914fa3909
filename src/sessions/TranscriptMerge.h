#pragma once
// Joins neighbouring lines of the same speaker into longer lines for reading
// and for the language model. Makes a new list; stored segments never change.
#include "sessions/Session.h"

#include <QString>

#include <vector>

namespace sessions {

struct TranscriptMerge {
    TranscriptMerge() = delete;

    static constexpr std::int64_t maxGapIdentifiedMs = 12000;
    static constexpr std::int64_t maxGapUnidentifiedMs = 1500;
    static constexpr std::int64_t maxSpanMs = 60000;
    static constexpr qsizetype maxCharacters = 420;

    // The merged transcript in start order.
    static std::vector<Session::Segment> merged(const std::vector<Session::Segment>& segments);
    // Whether `next` may be merged into `previous` (the run so far).
    static bool canMerge(const Session::Segment& previous, const Session::Segment& next);
    static QString join(const QString& previous, const QString& next);
    // Whether `next` continues the sentence `previous` left open.
    static bool isContinuation(const QString& previous, const QString& next);
    // Whether an abbreviation such as "U.S." was split between the two texts.
    static bool continuesAbbreviation(const QString& previous, const QString& next);
};

}  // namespace sessions
