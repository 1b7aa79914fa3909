#pragma once
// Titles from summaries: a title the application chose ("Voice call", "Zoom
// meeting", …) gives way to the summary's first concrete "###" heading. Titles
// the user edited and titles of calendar meetings are never touched.
#include "sessions/Session.h"

#include <QString>

#include <optional>
#include <vector>

namespace llm {

struct SummaryTitle {
    SummaryTitle() = delete;

    struct Candidate {
        QString id;       // the session's
        QString current;  // its title as stored
        QString derived;  // the title its summary gives
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    static constexpr qsizetype kDerivedLength = 60;

    // Whether the title may be replaced: not edited, and blank, a placeholder,
    // or a meeting application's name with an optional " meeting", " huddle"
    // or " call" (letter case and surrounding blanks aside).
    static bool isAppChosen(const QString& title, bool edited);
    // The first "###" (or deeper) heading with text; nothing when there is
    // none or when that heading is a generic one such as "Summary". Longer
    // than 60 characters: the first 60, trimmed, and "…".
    static std::optional<QString> derive(const QString& summary);
    // The title to give a session whose summary was just produced, if any.
    static std::optional<QString> newTitle(const sessions::Session& session, const QString& summary);
    // The stored sessions that would be retitled, in their order.
    static std::vector<Candidate> retitleCandidates(const std::vector<sessions::Session>& sessions);
    // The same over sessions held elsewhere, none of them copied.
    static std::vector<Candidate> retitleCandidates(const std::vector<const sessions::Session*>& sessions);
    // This one session's entry in retitleCandidates(), if it has one.
    static std::optional<Candidate> retitleCandidate(const sessions::Session& session);
};

}  // namespace llm
