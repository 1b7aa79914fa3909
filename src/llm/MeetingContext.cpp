/*
 * Builds the calendar part of the summary prompt from a stored session. of() copies the invite
 * data, attendeeLines() turns it into one text per person, and promptBlock() puts those names and
 * the agenda under a fixed header telling the model that none of it is speech. Participants win
 * over the plain attendee names whenever there are any.
 */
#include "llm/MeetingContext.h"

namespace llm {
namespace {

using sessions::Participant;

const QString kHeader = QStringLiteral(
    "Meeting context (from the calendar invite \u2014 NOT speech, and not part of the transcript). Use it to "
    "attribute speakers and expand shorthand. Never quote it as something a participant said, and never report an "
    "agenda item as discussed unless the transcript shows it was:\n");

// Has no tag for a declined participant, because attendeeLines() drops those before calling it.
QString describe(const Participant& p) {
    QStringList tags;
    if (p.organizer) tags << QStringLiteral("organizer");
    // The test for a missing reply comes first because the branches after it dereference rsvp.
    if (!p.rsvp || *p.rsvp == Participant::RSVP::needsAction)
        tags << QStringLiteral("no reply");
    else if (*p.rsvp == Participant::RSVP::accepted)
        tags << QStringLiteral("accepted");
    else if (*p.rsvp == Participant::RSVP::tentative)
        tags << QStringLiteral("tentative");
    if (p.optional) tags << QStringLiteral("optional");
    if (tags.isEmpty()) return p.name;
    return p.name + QStringLiteral(" (") + tags.join(QStringLiteral(", ")) + QLatin1Char(')');
}

}  // namespace

MeetingContext MeetingContext::of(const sessions::Session& session) {
    return {session.attendees, session.participants, session.agenda};
}

QStringList MeetingContext::attendeeLines() const {
    if (participants.empty()) return attendees;
    QStringList lines;
    // A participant with no reply stays in the list: an empty optional compares unequal to
    // declined.
    for (const Participant& p : Participant::byLikelihood(participants))
        if (p.rsvp != Participant::RSVP::declined) lines << describe(p);
    return lines;
}

std::optional<QString> MeetingContext::promptBlock() const {
    const bool hasAgenda = agenda && !agenda->isEmpty();
    if (attendees.isEmpty() && participants.empty() && !hasAgenda) return std::nullopt;
    QStringList lines;
    const QStringList names = attendeeLines();
    if (!names.isEmpty()) {
        QString line =
            QStringLiteral("Invited attendees: ") + names.mid(0, kListedAttendees).join(QStringLiteral(", "));
        // With 14 names the first 12 are listed, followed by ", and 2 others"; with 13 it reads ",
        // and 1 other".
        if (names.size() > kListedAttendees) {
            const qsizetype others = names.size() - kListedAttendees;
            line += QStringLiteral(", and ") + QString::number(others) +
                    (others == 1 ? QStringLiteral(" other") : QStringLiteral(" others"));
        }
        lines << line;
    }
    if (hasAgenda) lines << QStringLiteral("Agenda from the invite:\n") + *agenda;
    // Reached with nothing to say when every participant declined and there is no agenda; the
    // header is then not sent alone.
    if (lines.isEmpty()) return std::nullopt;
    return kHeader + lines.join(QLatin1Char('\n'));
}

}  // namespace llm
