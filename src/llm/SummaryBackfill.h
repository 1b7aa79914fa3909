#pragma once
// Which stored sessions still lack a summary, could be summarised (they have
// transcript text), and are worth another try given their last error.
#include "core/Date.h"
#include "sessions/Session.h"

#include <QString>

#include <optional>
#include <vector>

namespace llm {

struct SummaryBackfill {
    SummaryBackfill() = delete;

    struct Candidate {
        QString id;
        QString title;
        core::Date startedAt;  // the session's createdAt
        std::optional<QString> previousError;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // Its summary is absent or blank.
    static bool isMissingSummary(const sessions::Session& session);
    // It lacks a summary and has the transcript text the summariser would send.
    static bool isCandidate(const sessions::Session& session);
    // Sessions without a summary that have the transcript text the summariser
    // would send, newest first (equal start times keep their order).
    static std::vector<Candidate> candidates(const std::vector<sessions::Session>& sessions);
    // The candidates whose last error is not a permanent one ("too large",
    // "too long", "malformed", "refused this record", in any letter case).
    static std::vector<Candidate> retryable(const std::vector<sessions::Session>& sessions);
    // The same two over sessions held elsewhere, none of them copied.
    static std::vector<Candidate> candidates(const std::vector<const sessions::Session*>& sessions);
    static std::vector<Candidate> retryable(const std::vector<const sessions::Session*>& sessions);
    // Whether this one session would be in retryable(): one note's answer,
    // without a pass over the others.
    static bool isRetryable(const sessions::Session& session);
};

}  // namespace llm
