#pragma once
// A person invited to, or taking part in, a meeting.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace sessions {

struct Participant {
    enum class Role { self, peer, attendee };
    enum class RSVP { accepted, tentative, needsAction, declined };

    QString name;
    std::optional<QString> email;
    Role role = Role::attendee;
    std::optional<RSVP> rsvp;
    bool organizer = false;
    bool optional = false;

    friend bool operator==(const Participant&, const Participant&) = default;

    static std::optional<Role> roleFromRaw(const QString& raw);
    static QString rawValue(Role role);
    static std::optional<RSVP> rsvpFromRaw(const QString& raw);
    static QString rawValue(RSVP rsvp);

    // The matching key of an address: trimmed, lower-cased, and only when it has "@".
    static std::optional<QString> normalizedEmail(const QString& address);
    // Most likely speakers first (stable).
    static std::vector<Participant> byLikelihood(const std::vector<Participant>& participants);

    // The JSON form, read from and written to text.
    static Participant read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

}  // namespace sessions
