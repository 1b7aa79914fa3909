// The meeting-application catalogue: known rows, browsers, Linux identities,
// the same-application rule and the applications meeting links open.
#include "meetings/MeetingAppCatalog.h"

#include <gtest/gtest.h>

using namespace meetings;

// An identifier can resolve in three ways. A Linux identity is replaced by the identifier of its
// row, a canonical identifier or one extended after a dot is kept while name and kind come from
// the row, and an unknown one is kept with the process name and the kind meeting.
TEST(MeetingAppCatalog, ResolveNamesEachKindOfIdentifier) {
    struct Case {
        QString id;
        QString bundleID;
        QString name;
        DetectionKind kind;
    };
    // The two Teams rows share a name but not an identifier: "teams" belongs to
    // com.microsoft.teams and "teams-for-linux" to com.microsoft.teams2. An extension needs the
    // dot, so us.zoom.xosx is unknown although it begins with us.zoom.xos.
    const Case cases[] = {
        // Linux identities stand for the row's own identifier.
        {"zoom", "us.zoom.xos", "Zoom", DetectionKind::meeting},
        {"us.zoom.Zoom", "us.zoom.xos", "Zoom", DetectionKind::meeting},
        {"com.slack.Slack", "com.tinyspeck.slackmacgap", "Slack", DetectionKind::huddle},
        {"teams-for-linux", "com.microsoft.teams2", "Microsoft Teams", DetectionKind::meeting},
        {"teams", "com.microsoft.teams", "Microsoft Teams", DetectionKind::meeting},
        {"CiscoCollabHost", "com.cisco.webexmeetingsapp", "Webex", DetectionKind::meeting},
        {"discord", "com.hnc.Discord", "Discord", DetectionKind::call},
        {"firefox-esr", "org.mozilla.firefox", "Firefox meeting", DetectionKind::meeting},
        {"chromium", "com.google.Chrome", "Google Chrome meeting", DetectionKind::meeting},
        {"msedge", "com.microsoft.edgemac", "Microsoft Edge meeting", DetectionKind::meeting},
        // Canonical identifiers and dotted sub-identifiers keep the given identifier.
        {"us.zoom.xos", "us.zoom.xos", "Zoom", DetectionKind::meeting},
        {"us.zoom.xos.helper", "us.zoom.xos.helper", "Zoom", DetectionKind::meeting},
        {"com.microsoft.teams2.sub", "com.microsoft.teams2.sub", "Microsoft Teams", DetectionKind::meeting},
        {"com.apple.FaceTime", "com.apple.FaceTime", "FaceTime", DetectionKind::call},
        {"com.google.Chrome.helper", "com.google.Chrome.helper", "Google Chrome meeting", DetectionKind::meeting},
        // Unknown applications keep their identifier and the process name.
        {"us.zoom.xosx", "us.zoom.xosx", "Proc", DetectionKind::meeting},
        {"pacat", "pacat", "Proc", DetectionKind::meeting},
        {"Zoom", "Zoom", "Proc", DetectionKind::meeting},  // identities match exactly
        {"", "", "Proc", DetectionKind::meeting},
    };
    for (const auto& c : cases) {
        // Every case fails on the same line, so the trace adds the identifier that was being
        // tried.
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(MeetingAppCatalog::resolve(c.id, QStringLiteral("Proc")), (MeetingApp{c.bundleID, c.name, c.kind}));
    }
}

// Unlike resolve, these lookups give the identifier of the row even for a longer one:
// us.zoom.xos.helper comes back as us.zoom.xos. The longer Teams identifiers must each find their
// own row, although one row's identifier begins with the other's.
TEST(MeetingAppCatalog, KnownAppReturnsTheRowAndBrowsersTheirIdentifier) {
    EXPECT_EQ(MeetingAppCatalog::knownApp("us.zoom.xos.helper")->bundleID, "us.zoom.xos");
    EXPECT_EQ(MeetingAppCatalog::knownApp("com.microsoft.teams2.x")->bundleID, "com.microsoft.teams2");
    EXPECT_EQ(MeetingAppCatalog::knownApp("com.microsoft.teams.x")->bundleID, "com.microsoft.teams");
    EXPECT_FALSE(MeetingAppCatalog::knownApp("us.zoom.xosA"));
    EXPECT_FALSE(MeetingAppCatalog::browserBundleID("us.zoom.xosA"));
    EXPECT_FALSE(MeetingAppCatalog::knownApp(""));
    EXPECT_EQ(MeetingAppCatalog::browserBundleID("firefox"), "org.mozilla.firefox");
    EXPECT_EQ(MeetingAppCatalog::browserBundleID("com.apple.Safari.x"), "com.apple.Safari");
    // Extending after a dot works for canonical identifiers such as com.apple.Safari, but not for
    // Linux identities, which have to match exactly.
    EXPECT_FALSE(MeetingAppCatalog::browserBundleID("firefox.x"));
    EXPECT_TRUE(MeetingAppCatalog::isMeetingAppOrBrowser("google-chrome"));
    EXPECT_FALSE(MeetingAppCatalog::isMeetingAppOrBrowser("pacat"));
}

// Two identifiers are the same application when they lead to the same row, so "zoom" equals
// us.zoom.xos. Sharing a display name is not enough, as the two Teams rows show. Unknown
// identifiers are equal only to themselves, and that includes the empty one.
TEST(MeetingAppCatalog, SameApp) {
    struct Case {
        QString a, b;
        bool same;
    };
    const Case cases[] = {
        {"zoom", "us.zoom.xos", true},
        {"us.zoom.Zoom", "zoom", true},
        {"teams", "teams-for-linux", false},
        {"com.microsoft.teams", "com.microsoft.teams2", false},
        {"teams-for-linux", "com.microsoft.teams2.helper", true},
        {"com.google.Chrome.helper", "com.google.Chrome", true},
        {"chromium", "com.google.Chrome", true},
        {"com.google.Chrome", "com.apple.Safari", false},
        {"", "", true},
        {"", "us.zoom.xos", false},
        {"pacat", "pacat", true},
        {"pacat", "parec", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.a + " / " + c.b).toStdString());
        EXPECT_EQ(MeetingAppCatalog::sameApp(c.a, c.b), c.same);
        // The rule has to hold in both directions, so each pair is also tried the other way round.
        EXPECT_EQ(MeetingAppCatalog::sameApp(c.b, c.a), c.same);
    }
}

TEST(MeetingAppCatalog, BundleIDForMeetingLinks) {
    struct Case {
        const char* url;
        std::optional<QString> bundleID;
    };
    const Case cases[] = {
        {"https://acme.zoom.us/j/123", QStringLiteral("us.zoom.xos")},
        {"https://ZOOM.COM/about", QStringLiteral("us.zoom.xos")},
        {"https://teams.live.com/meet/1", QStringLiteral("com.microsoft.teams2")},
        {"https://teams.microsoft.com/l/meetup-join/x", QStringLiteral("com.microsoft.teams2")},
        {"https://acme.slack.com/huddle/T1/C1", QStringLiteral("com.tinyspeck.slackmacgap")},
        {"http://acme.webex.com/meet/x", QStringLiteral("com.cisco.webexmeetingsapp")},
        {"https://meet.google.com/abc-defg-hij", std::nullopt},
        {"https://evilzoom.us/j/1", std::nullopt},
        {"javascript://zoom.us/%0Aalert(1)", std::nullopt},
        {"ftp://zoom.us/j/1", std::nullopt},
        {"zoom.us/j/1", std::nullopt},
        {"mailto:someone@zoom.us", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(MeetingAppCatalog::bundleID(QUrl(QString::fromUtf8(c.url))), c.bundleID);
    }
}
