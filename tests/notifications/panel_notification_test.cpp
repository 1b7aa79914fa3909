// The prompt model: the two factories, equality and the kind's raw values.
#include "app/notifications/PanelNotification.h"

#include <gtest/gtest.h>

using app::PanelNotification;
using Answer = PanelNotification::Answer;
using Kind = PanelNotification::Kind;

namespace {

// A detection with no calendar event and with the application's bundle id set; tests change one
// field of their copy to vary the prompt.
meetings::DetectedMeeting zoomDetection() {
    return {{QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), meetings::DetectionKind::meeting},
            core::Date(1000),
            std::nullopt,
            false};
}

}  // namespace

// Without an event the factory falls back on the application: its bundle id becomes the prompt's
// id and its name the message. The banner text adds the question itself, where message holds the
// name alone.
TEST(PanelNotification, DetectionWithoutEventNamesTheApplication) {
    const auto p = PanelNotification::detection(zoomDetection());
    EXPECT_EQ(p.id, "us.zoom.xos");
    EXPECT_EQ(p.kind, Kind::detection);
    EXPECT_EQ(p.title, "Meeting detected");
    EXPECT_EQ(p.message, "Zoom");
    EXPECT_EQ(p.bannerMessage, "Zoom - take notes?");
    EXPECT_EQ(p.iconBundleID, std::optional<QString>("us.zoom.xos"));
    EXPECT_EQ(p.symbol, "video.fill");
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_EQ(p.actions[0], (PanelNotification::Action{"Take notes", Answer::accept, true}));
    EXPECT_EQ(p.bodyAnswer, Answer::accept);
    EXPECT_EQ(p.closeAnswer, Answer::decline);
    EXPECT_FALSE(p.countdownTo);
}

TEST(PanelNotification, DetectionTitlesFollowTheKind) {
    auto d = zoomDetection();
    d.app.kind = meetings::DetectionKind::huddle;
    EXPECT_EQ(PanelNotification::detection(d).title, "Huddle detected");
    d.app.kind = meetings::DetectionKind::call;
    EXPECT_EQ(PanelNotification::detection(d).title, "Call detected");
}

// The event's id wins over the bundle id, so a detection of Zoom and one without a bundle id get
// the same prompt id when both belong to evt-1. Whatever keeps prompts by id then holds one for
// the meeting, not two.
TEST(PanelNotification, CalendarDetectionsShareTheEventsIdAndTitle) {
    meetings::CalendarEvent event;
    event.id = QStringLiteral("evt-1");
    event.title = QStringLiteral("Planning");
    auto zoom = zoomDetection();
    zoom.calendarEvent = event;
    meetings::DetectedMeeting unknown{
        {QString(), QStringLiteral("Planning"), meetings::DetectionKind::meeting}, core::Date(1000), event, false};
    const auto a = PanelNotification::detection(zoom);
    const auto b = PanelNotification::detection(unknown);
    EXPECT_EQ(a.id, "evt-1");
    EXPECT_EQ(b.id, "evt-1");
    EXPECT_EQ(a.message, "Planning");
    EXPECT_EQ(a.bannerMessage, "Planning - take notes?");
    // An empty bundle id stays present, not absent.
    EXPECT_EQ(b.iconBundleID, std::optional<QString>(QString()));
}

TEST(PanelNotification, MeetingEnded) {
    const auto p = PanelNotification::meetingEnded(QStringLiteral("Standup"), core::Date(500));
    EXPECT_EQ(p.id, "ai.quillmere.meeting-ended.current");
    EXPECT_EQ(p.kind, Kind::meetingEnd);
    EXPECT_EQ(p.title, "Meeting ended?");
    EXPECT_EQ(p.message, QString::fromUtf8("\u201CStandup\u201D looks finished."));
    EXPECT_EQ(p.bannerMessage,
              QString::fromUtf8("\u201CStandup\u201D looks finished - stopping & summarizing in about a minute unless "
                                "you keep recording."));
    EXPECT_FALSE(p.iconBundleID);
    EXPECT_EQ(p.symbol, "stop.circle");
    ASSERT_EQ(p.actions.size(), 2u);
    EXPECT_EQ(p.actions[0], (PanelNotification::Action{"Stop & summarize", Answer::stop, true}));
    EXPECT_EQ(p.actions[1], (PanelNotification::Action{"Keep recording", Answer::keepRecording, false}));
    EXPECT_EQ(p.bodyAnswer, Answer::open);
    // Closing answers ignore here, unlike the decline of a detection, so dismissing the question
    // neither stops the recording nor confirms it.
    EXPECT_EQ(p.closeAnswer, Answer::ignore);
    EXPECT_EQ(p.countdownTo, core::Date(500));

    const auto noDate = PanelNotification::meetingEnded(QStringLiteral("Other"), std::nullopt);
    EXPECT_FALSE(noDate.countdownTo);
    // The id is fixed and does not depend on the title, so a prompt for another recording has the
    // same identity as the earlier one.
    EXPECT_EQ(noDate.id, p.id);
    // Prompts that differ only in the countdown differ.
    EXPECT_NE(p, PanelNotification::meetingEnded(QStringLiteral("Standup"), core::Date(501)));
}

TEST(PanelNotification, KindRawValuesAndAnswerNames) {
    EXPECT_EQ(app::rawValue(Kind::meetingEnd), "meetingEnd");
    EXPECT_EQ(app::panelKindFromRaw("syncDevice"), Kind::syncDevice);
    // Parsing wants the exact raw value: meetingEnd is one, while the hyphenated form gives no
    // kind instead of a default.
    EXPECT_EQ(app::panelKindFromRaw("meeting-end"), std::nullopt);
    EXPECT_EQ(app::answerName(Answer::keepRecording), "keepRecording");
    // The two actions share the title but differ in answer and in the third field, so the id
    // cannot depend on either. Two buttons of one prompt therefore need different titles to be
    // told apart by id.
    EXPECT_EQ((PanelNotification::Action{"Take notes", Answer::accept, true}).id(),
              (PanelNotification::Action{"Take notes", Answer::decline, false}).id());
}
