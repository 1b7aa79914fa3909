/*
 * Builds two texts from the kind of a calendar error: a full sentence and a short case name. The
 * constructor passes both to DescribedError and keeps the kind and status, from which caseName()
 * builds the short text again. A new kind needs a branch in both switches, or its texts come out
 * empty.
 */
#include "meetings/CalendarSourceError.h"

namespace meetings {
namespace {

using CalendarErrorKind = CalendarSourceError::Kind;

QString calendarErrorSentence(CalendarErrorKind kind, int status) {
    switch (kind) {
    case CalendarErrorKind::http: return QStringLiteral("Google Calendar request failed (HTTP %1).").arg(status);
    case CalendarErrorKind::notConnected: return QStringLiteral("Google Calendar isn't connected.");
    case CalendarErrorKind::noAccessToken: return QStringLiteral("Google didn't return an access token.");
    case CalendarErrorKind::revoked:
        return QStringLiteral("Google Calendar access was revoked - reconnect to see meetings.");
    case CalendarErrorKind::apiNotEnabled:
        return QStringLiteral("The Google Calendar API isn't enabled for this app's Cloud project. Enable it in the "
                              "Google Cloud console, then try again.");
    case CalendarErrorKind::rateLimited:
        return QStringLiteral("Google Calendar is rate-limiting requests - meetings will reappear shortly.");
    }
    return {};
}

QString calendarErrorCaseName(CalendarErrorKind kind, int status) {
    switch (kind) {
    // The status is part of the name, so 503 gives "http(503)" here and "(HTTP 503)" in the
    // sentence.
    case CalendarErrorKind::http: return QStringLiteral("http(%1)").arg(status);
    case CalendarErrorKind::notConnected: return QStringLiteral("notConnected");
    case CalendarErrorKind::noAccessToken: return QStringLiteral("noAccessToken");
    case CalendarErrorKind::revoked: return QStringLiteral("revoked");
    case CalendarErrorKind::apiNotEnabled: return QStringLiteral("apiNotEnabled");
    case CalendarErrorKind::rateLimited: return QStringLiteral("rateLimited");
    }
    return {};
}

}  // namespace

// Only http reads the status.
CalendarSourceError::CalendarSourceError(Kind kind, int status)
    : DescribedError(calendarErrorSentence(kind, status), calendarErrorCaseName(kind, status).toStdString()),
      kind_(kind),
      status_(kind == Kind::http ? status : -1) {}

// For kinds other than http the stored status is -1, which their names ignore, so the result
// equals the name made in the constructor.
QString CalendarSourceError::caseName() const { return calendarErrorCaseName(kind_, status_); }

}  // namespace meetings
