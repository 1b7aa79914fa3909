/*
 * Converts a participant's role and reply to and from their stored strings, ranks participants by
 * how likely they are to speak, and reads and writes the JSON form. One field table drives both
 * reading and writing, so the two share the same keys. The enum fields go through the raw-string
 * converters, which makes those strings part of the stored format.
 */
#include "sessions/Participant.h"

#include "core/JsonFields.h"
#include "core/Text.h"

#include <algorithm>

namespace sessions {

// The match is exact and case-sensitive: "self" gives a role, "Self" gives nullopt. A new role
// needs its string both here and in rawValue(), or what is written could not be read back.
std::optional<Participant::Role> Participant::roleFromRaw(const QString& raw) {
    if (raw == QLatin1String("self")) return Role::self;
    if (raw == QLatin1String("peer")) return Role::peer;
    if (raw == QLatin1String("attendee")) return Role::attendee;
    return std::nullopt;
}

QString Participant::rawValue(Role role) {
    switch (role) {
    case Role::self: return QStringLiteral("self");
    case Role::peer: return QStringLiteral("peer");
    case Role::attendee: break;
    }
    // Attendee leaves the switch by break and is returned here, so the function ends in a return
    // whatever the value.
    return QStringLiteral("attendee");
}

std::optional<Participant::RSVP> Participant::rsvpFromRaw(const QString& raw) {
    if (raw == QLatin1String("accepted")) return RSVP::accepted;
    if (raw == QLatin1String("tentative")) return RSVP::tentative;
    if (raw == QLatin1String("needsAction")) return RSVP::needsAction;
    if (raw == QLatin1String("declined")) return RSVP::declined;
    return std::nullopt;
}

QString Participant::rawValue(RSVP rsvp) {
    switch (rsvp) {
    case RSVP::accepted: return QStringLiteral("accepted");
    case RSVP::tentative: return QStringLiteral("tentative");
    case RSVP::needsAction: return QStringLiteral("needsAction");
    case RSVP::declined: break;
    }
    return QStringLiteral("declined");
}

std::optional<QString> Participant::normalizedEmail(const QString& address) {
    QString s = core::text::lowercased(core::text::trimmed(address));
    if (!s.contains(QLatin1Char('@'))) return std::nullopt;
    return s;
}

namespace {
// Lower means more likely. No reply counts the same as needsAction, 2. An organizer who has not
// replied scores 2 and so comes before an accepted attendee at 10, or 15 if optional. Without a
// decline the highest score is 2 + 10 + 5 = 17, so 100 puts anyone who declined last, organizers
// included.
int likelihoodScore(const Participant& p) {
    int score = 2;
    if (p.rsvp) {
        switch (*p.rsvp) {
        case Participant::RSVP::accepted: score = 0; break;
        case Participant::RSVP::tentative: score = 1; break;
        case Participant::RSVP::needsAction: score = 2; break;
        case Participant::RSVP::declined: score = 100; break;
        }
    }
    if (!p.organizer) score += 10;
    if (p.optional) score += 5;
    return score;
}
}  // namespace

// Sorts a copy and leaves the caller's list as it was; participants with equal scores keep their
// given order.
std::vector<Participant> Participant::byLikelihood(const std::vector<Participant>& participants) {
    std::vector<Participant> out = participants;
    std::stable_sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) {
        return likelihoodScore(a) < likelihoodScore(b);
    });
    return out;
}

// ---- JSON form -------------------------------------------------------------------

namespace json = core::json;

static void read(json::Reader& r, Participant::Role& v, const char* key) {
    json::readEnum(r, v, key, &Participant::roleFromRaw, "unknown role");
}
static void read(json::Reader& r, Participant::RSVP& v, const char* key) {
    json::readEnum(r, v, key, &Participant::rsvpFromRaw, "unknown rsvp");
}
// Writing uses the same strings that roleFromRaw() and rsvpFromRaw() accept, so a written value
// reads back as itself.
static void write(json::Writer& w, Participant::Role v) { w.string(Participant::rawValue(v)); }
static void write(json::Writer& w, Participant::RSVP v) { w.string(Participant::rawValue(v)); }

// In the order decoding consults them, which is also the written order.
static constexpr json::Field<Participant> kParticipantFields[] = {
    json::fieldOf<&Participant::name>("name", json::Need::required),
    json::fieldOf<&Participant::email>("email", json::Need::optional),
    json::fieldOf<&Participant::role>("role", json::Need::required),
    json::fieldOf<&Participant::rsvp>("rsvp", json::Need::optional),
    json::fieldOf<&Participant::organizer>("organizer", json::Need::required),
    json::fieldOf<&Participant::optional>("optional", json::Need::required),
};

// Reading starts from the struct's defaults: attendee, no email or reply, and both flags false.
Participant Participant::read(json::Reader& r) {
    Participant p;
    json::readObject(r, p, kParticipantFields);
    return p;
}

void Participant::write(json::Writer& w) const { json::writeObject<kParticipantFields>(w, *this); }

}  // namespace sessions
