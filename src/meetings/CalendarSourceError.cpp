#include "meetings/CalendarSourceError.h"

namespace meetings {

CalendarSourceError::CalendarSourceError(Kind kind, int status)
    : kind_(kind),
      status_(kind == Kind::http ? status : -1),
      what_(caseName().toStdString()) {}

QString CalendarSourceError::sentence() const {
    switch (kind_) {
    case Kind::http: return QStringLiteral("Google Calendar request failed (HTTP %1).").arg(status_);
    case Kind::notConnected: return QStringLiteral("Google Calendar isn't connected.");
    case Kind::noAccessToken: return QStringLiteral("Google didn't return an access token.");
    case Kind::revoked: return QStringLiteral("Google Calendar access was revoked - reconnect to see meetings.");
    case Kind::apiNotEnabled:
        return QStringLiteral("The Google Calendar API isn't enabled for this app's Cloud project. Enable it in the "
                              "Google Cloud console, then try again.");
    case Kind::rateLimited:
        return QStringLiteral("Google Calendar is rate-limiting requests - meetings will reappear shortly.");
    }
    return {};
}

QString CalendarSourceError::caseName() const {
    switch (kind_) {
    case Kind::http: return QStringLiteral("http(%1)").arg(status_);
    case Kind::notConnected: return QStringLiteral("notConnected");
    case Kind::noAccessToken: return QStringLiteral("noAccessToken");
    case Kind::revoked: return QStringLiteral("revoked");
    case Kind::apiNotEnabled: return QStringLiteral("apiNotEnabled");
    case Kind::rateLimited: return QStringLiteral("rateLimited");
    }
    return {};
}

}  // namespace meetings
