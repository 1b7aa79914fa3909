#pragma once
// The fixed knowledge of which desktop applications hold meetings: meeting
// applications, web browsers, and the applications meeting links open.
//
// Identifiers are the catalogue's canonical bundle identifiers (sessions,
// declined prompts and synced records store them). On Linux an application is
// named by its sound-server stream's application.id or process binary; each
// row lists those names as its Linux identities, matched exactly, and such a
// match stands for the row's own identifier.
#include "meetings/MeetingApp.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace meetings {

struct MeetingAppCatalog {
    MeetingAppCatalog() = delete;

    struct Row {
        MeetingApp app;
        QStringList linuxIdentities;
    };
    struct Browser {
        QString bundleID;
        QString name;
        QStringList linuxIdentities;
    };

    // In table order; the order decides which row a dotted sub-identifier matches.
    static const std::vector<Row>& known();
    static const std::vector<Browser>& browsers();

    // The row for an identifier equal to a row's, a dotted sub-identifier of
    // it ("<row>.<more>"), or one of the row's Linux identities.
    static std::optional<MeetingApp> knownApp(const QString& bundleID);
    // The browser's bundle identifier by the same rule.
    static std::optional<QString> browserBundleID(const QString& bundleID);
    static bool isMeetingAppOrBrowser(const QString& bundleID);

    // What a detection of this application is called. A Linux identity
    // becomes the row's own identifier; any other identifier is kept.
    static MeetingApp resolve(const QString& bundleID, const QString& processName);
    // The known row's identifier, else the browser's, else the identifier itself.
    static QString canonicalID(const QString& bundleID);
    // The one rule for "the same application".
    static bool sameApp(const QString& a, const QString& b);
    // The application a meeting link opens; only absolute http(s) links count.
    static std::optional<QString> bundleID(const QUrl& meetingURL);
};

}  // namespace meetings
