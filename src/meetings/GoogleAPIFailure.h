#pragma once
// One failed Google API answer as Google's JSON error body describes it, and
// which of the calendar's failures it stands for.
#include "meetings/CalendarSourceError.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace meetings {

struct GoogleAPIFailure {
    int status = -1;  // HTTP status; -1 when the answer was not HTTP
    std::optional<QString> reason;
    std::optional<QString> message;

    friend bool operator==(const GoogleAPIFailure&, const GoogleAPIFailure&) = default;

    // Reasons meaning the user's grant no longer works (treated like a 401).
    static const QSet<QString>& authReasons();

    // Never fails: a body that is not Google's error JSON gives no reason and no message.
    static GoogleAPIFailure classify(int status, const QByteArray& body);

    // Chosen by the reason alone, compared exactly.
    CalendarSourceError error() const;
    // For log lines: "reason=<reason|unknown> message=<message|->".
    QString description() const;
};

}  // namespace meetings
