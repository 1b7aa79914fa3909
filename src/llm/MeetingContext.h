#pragma once
// What the calendar invite says about a meeting, as the summary prompt puts it:
// who was invited and the agenda. Never speech.
#include "sessions/Participant.h"
#include "sessions/Session.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace llm {

struct MeetingContext {
    QStringList attendees;
    std::vector<sessions::Participant> participants;
    std::optional<QString> agenda;  // already cleaned when the event was read

    static constexpr qsizetype kListedAttendees = 12;

    static MeetingContext of(const sessions::Session& session);

    // The invitees, most likely first, declined ones left out, each with its
    // tags ("Ana (organizer, accepted)"); the plain attendee names when the
    // meeting has no participants.
    QStringList attendeeLines() const;
    // The calendar block of the user message, or nothing to say.
    std::optional<QString> promptBlock() const;

    friend bool operator==(const MeetingContext&, const MeetingContext&) = default;
};

}  // namespace llm
