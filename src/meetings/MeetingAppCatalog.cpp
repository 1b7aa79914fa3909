/*
 * Answers questions about application identifiers and meeting links from three constant tables:
 * meeting applications, browsers, and the hosts whose links open an application. An identifier is
 * tried against the meeting applications before the browsers, and within a table the first
 * matching row wins. Lookups reduce an identifier to its row's own one, while resolve() builds
 * what a detection shows and may keep the more specific identifier. sameApp() rests on
 * canonicalID(), so a new row or Linux identity changes which applications count as equal.
 */
#include "meetings/MeetingAppCatalog.h"

#include "meetings/MeetingLink.h"

namespace meetings {
namespace {

// Case-sensitive. The dot is required so that a longer name is not taken for a child:
// "com.microsoft.teams2" starts with "com.microsoft.teams", but its character at index 19 is "2",
// so the two stay apart. The size test also keeps that index in range.
bool isSelfOrDottedChild(const QString& id, const QString& parent) {
    return id == parent ||
           (id.size() > parent.size() && id.startsWith(parent) && id[parent.size()] == QLatin1Char('.'));
}

struct LinkHosts {
    QStringList domains;
    QString bundleID;
};

// The same domains as the meeting-link table.
const std::vector<LinkHosts>& linkHosts() {
    // Each bundleID here is also a row's identifier in known(), so the application of a link can
    // be compared with a detected one through sameApp().
    static const std::vector<LinkHosts> table = {
        {{QStringLiteral("zoom.us"), QStringLiteral("zoom.com")}, QStringLiteral("us.zoom.xos")},
        {{QStringLiteral("teams.microsoft.com"), QStringLiteral("teams.live.com")},
         QStringLiteral("com.microsoft.teams2")},
        {{QStringLiteral("slack.com")}, QStringLiteral("com.tinyspeck.slackmacgap")},
        {{QStringLiteral("webex.com")}, QStringLiteral("com.cisco.webexmeetingsapp")},
    };
    return table;
}

}  // namespace

const std::vector<MeetingAppCatalog::Row>& MeetingAppCatalog::known() {
    using K = DetectionKind;
    // The two Microsoft Teams rows share a display name but keep separate identifiers, so
    // sameApp() tells them apart. On Linux, "teams-for-linux" stands for the first and "teams" for
    // the second.
    static const std::vector<Row> table = {
        {{QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), K::meeting},
         {QStringLiteral("zoom"), QStringLiteral("us.zoom.Zoom")}},
        {{QStringLiteral("com.tinyspeck.slackmacgap"), QStringLiteral("Slack"), K::huddle},
         {QStringLiteral("slack"), QStringLiteral("com.slack.Slack")}},
        {{QStringLiteral("com.microsoft.teams2"), QStringLiteral("Microsoft Teams"), K::meeting},
         {QStringLiteral("teams-for-linux"), QStringLiteral("com.github.IsmaelMartinez.teams_for_linux")}},
        {{QStringLiteral("com.microsoft.teams"), QStringLiteral("Microsoft Teams"), K::meeting},
         {QStringLiteral("teams")}},
        {{QStringLiteral("com.apple.FaceTime"), QStringLiteral("FaceTime"), K::call}, {}},
        {{QStringLiteral("net.whatsapp.WhatsApp"), QStringLiteral("WhatsApp"), K::call}, {}},
        {{QStringLiteral("WhatsApp"), QStringLiteral("WhatsApp"), K::call}, {}},
        {{QStringLiteral("com.cisco.webexmeetingsapp"), QStringLiteral("Webex"), K::meeting},
         {QStringLiteral("webex"), QStringLiteral("CiscoCollabHost")}},
        {{QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord"), K::call},
         {QStringLiteral("Discord"), QStringLiteral("discord"), QStringLiteral("com.discordapp.Discord")}},
    };
    return table;
}

const std::vector<MeetingAppCatalog::Browser>& MeetingAppCatalog::browsers() {
    static const std::vector<Browser> table = {
        {QStringLiteral("com.google.Chrome"),
         QStringLiteral("Google Chrome"),
         {QStringLiteral("chrome"), QStringLiteral("google-chrome"), QStringLiteral("chromium"),
          QStringLiteral("chromium-browser")}},
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), {}},
        {QStringLiteral("company.thebrowser.Browser"), QStringLiteral("Arc"), {}},
        {QStringLiteral("com.microsoft.edgemac"),
         QStringLiteral("Microsoft Edge"),
         {QStringLiteral("msedge"), QStringLiteral("com.microsoft.Edge")}},
        {QStringLiteral("org.mozilla.firefox"),
         QStringLiteral("Firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-bin")}},
    };
    return table;
}

std::optional<MeetingApp> MeetingAppCatalog::knownApp(const QString& bundleID) {
    if (bundleID.isEmpty()) return std::nullopt;
    // Returns the row's own app even for a child: "us.zoom.xos.helper" comes back with bundleID
    // "us.zoom.xos". resolve() differs here and keeps the child's identifier.
    for (const auto& row : known())
        if (isSelfOrDottedChild(bundleID, row.app.bundleID) || row.linuxIdentities.contains(bundleID)) return row.app;
    return std::nullopt;
}

std::optional<QString> MeetingAppCatalog::browserBundleID(const QString& bundleID) {
    if (bundleID.isEmpty()) return std::nullopt;
    for (const auto& browser : browsers())
        if (isSelfOrDottedChild(bundleID, browser.bundleID) || browser.linuxIdentities.contains(bundleID))
            return browser.bundleID;
    return std::nullopt;
}

bool MeetingAppCatalog::isMeetingAppOrBrowser(const QString& bundleID) {
    return knownApp(bundleID) || browserBundleID(bundleID);
}

MeetingApp MeetingAppCatalog::resolve(const QString& bundleID, const QString& processName) {
    // With no identifier to look up, the process name is the only label left, and the kind falls
    // back to meeting.
    if (bundleID.isEmpty()) return MeetingApp{QString(), processName, DetectionKind::meeting};
    for (const auto& row : known()) {
        // A Linux identity is replaced by the row's identifier: "zoom" becomes "us.zoom.xos". A
        // dotted child keeps its own identifier and borrows just the name and kind.
        if (row.linuxIdentities.contains(bundleID)) return row.app;
        if (isSelfOrDottedChild(bundleID, row.app.bundleID))
            return MeetingApp{bundleID, row.app.displayName, row.app.kind};
    }
    for (const auto& browser : browsers()) {
        // Same split as for the rows above: "firefox" becomes "org.mozilla.firefox", while a
        // dotted child stays as given. Either way the title reads "Firefox meeting", since the
        // browser is merely where the meeting runs.
        const bool linux = browser.linuxIdentities.contains(bundleID);
        if (linux || isSelfOrDottedChild(bundleID, browser.bundleID))
            return MeetingApp{linux ? browser.bundleID : bundleID, browser.name + QStringLiteral(" meeting"),
                              DetectionKind::meeting};
    }
    return MeetingApp{bundleID, processName, DetectionKind::meeting};
}

// An identifier in neither table stands for itself, so unlisted applications can still be
// compared.
QString MeetingAppCatalog::canonicalID(const QString& bundleID) {
    if (auto row = knownApp(bundleID)) return row->bundleID;
    if (auto browser = browserBundleID(bundleID)) return *browser;
    return bundleID;
}

// "zoom" and "us.zoom.xos.helper" both reduce to "us.zoom.xos" and so are the same. Two empty
// identifiers are equal, but an empty one never equals a named one.
bool MeetingAppCatalog::sameApp(const QString& a, const QString& b) {
    if (a == b) return true;
    if (a.isEmpty() || b.isEmpty()) return false;
    return canonicalID(a) == canonicalID(b);
}

// Judged by host alone, without the join paths that MeetingLink::isMeetingURL() checks. A provider
// with no row in linkHosts(), such as meet.google.com, gives nullopt.
std::optional<QString> MeetingAppCatalog::bundleID(const QUrl& meetingURL) {
    if (!MeetingLink::isWebLink(meetingURL)) return std::nullopt;
    const QString host = meetingURL.host();
    for (const auto& provider : linkHosts())
        for (const auto& domain : provider.domains)
            if (MeetingLink::hostMatches(host, domain)) return provider.bundleID;
    return std::nullopt;
}

}  // namespace meetings
