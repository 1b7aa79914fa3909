#pragma once
// Which applications' detection prompts the user declined, and which calendar
// events' prompts were answered, each remembered for two hours across restarts.
#include "core/Date.h"
#include "core/Settings.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace meetings {

struct DeclinedPrompts {
    static constexpr double kFreshSeconds = 7200;

    QHash<QString, core::Date> declinedAt;        // bundle id -> last decline
    QHash<QString, core::Date> answeredEventIDs;  // event id -> last answer

    friend bool operator==(const DeclinedPrompts&, const DeclinedPrompts&) = default;

    // An entry is fresh while it is dated in the future or less than two hours old.
    static bool isFresh(core::Date entry, core::Date now);

    // A missing or unreadable record loads as empty (the stored bytes stay).
    static DeclinedPrompts load(const core::Settings& settings, core::Date now);
    void save(core::Settings& settings) const;

    void record(const QString& bundleID, core::Date now);
    void recordAnswered(const QString& eventID, core::Date now);
    void prune(core::Date now);
    bool suppresses(const QString& bundleID, core::Date now) const;
    QSet<QString> answeredEvents(core::Date now) const;

    // The stored form: {"declinedAt": {id: seconds since 2001}, "answeredEventIDs": {…}}.
    QByteArray encoded() const;
    static DeclinedPrompts decode(const QByteArray& bytes);  // throws core::JsonDecodeError
};

}  // namespace meetings
