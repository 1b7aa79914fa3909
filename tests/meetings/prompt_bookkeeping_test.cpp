// Prompt bookkeeping: the calendar event to offer, declined and answered
// prompts with their two-hour freshness and stored form, and the fate of a
// detection that meets a pending prompt.
#include "core/Settings.h"
#include "meetings/CalendarPrompt.h"
#include "meetings/DeclinedPrompts.h"
#include "meetings/DetectionSlot.h"

#include <gtest/gtest.h>

using namespace meetings;

namespace {
// A fixed moment in place of the real clock, so that tests can sit exactly on a boundary and
// compare stored numbers exactly.
const core::Date kPromptNow(700000000);

// Both offsets are seconds from kPromptNow. The default end is therefore an hour after kPromptNow,
// not an hour after the start.
CalendarEvent event(const QString& id, double startOffset, double endOffset = 3600) {
    CalendarEvent e;
    e.id = id;
    e.title = id;
    e.start = kPromptNow.addingSeconds(startOffset);
    e.end = kPromptNow.addingSeconds(endOffset);
    return e;
}

// The bundle id also serves as the application's name, so the tests here tell detections apart by
// the id and the event.
DetectedMeeting detection(const QString& bundleID, std::optional<CalendarEvent> e = std::nullopt) {
    return DetectedMeeting{MeetingApp{bundleID, bundleID, DetectionKind::meeting}, kPromptNow, std::move(e), false};
}
}  // namespace

TEST(CalendarPrompt, WindowBoundaries) {
    struct Case {
        double start;
        double end;
        bool offered;
    };
    // An event is offered from 60 seconds before its start to 600 seconds after it, both ends
    // included, and its end must lie strictly after now.
    const Case cases[] = {
        {-600, 3600, true}, {-601, 3600, false}, {60, 3600, true},
        {61, 3600, false},  {-60, 0, false},  // ended exactly now
        {-60, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(CalendarPrompt::eventToPrompt({event("a", c.start, c.end)}, kPromptNow, {}).has_value(), c.offered);
    }
}

TEST(CalendarPrompt, EarliestStartFirstListedAndAnsweredSkipped) {
    // Starts are 30 seconds ahead, 100 seconds ago twice, and 300 seconds ago, all inside the
    // window, so order and answers alone decide.
    const std::vector<CalendarEvent> events = {event("late", 30), event("b", -100), event("c", -100), event("d", -300)};
    EXPECT_EQ(CalendarPrompt::eventToPrompt(events, kPromptNow, {})->id, "d");
    // With "d" answered, "b" and "c" tie on their start and the first listed wins.
    EXPECT_EQ(CalendarPrompt::eventToPrompt(events, kPromptNow, {"d"})->id, "b");
    // When the one candidate has been answered there is nothing to offer, even in the middle of
    // the window.
    EXPECT_EQ(CalendarPrompt::eventToPrompt({event("only", 0)}, kPromptNow, {"only"}), std::nullopt);
}

TEST(DeclinedPrompts, FreshnessBoundariesAndPruning) {
    DeclinedPrompts p;
    p.record("us.zoom.xos", kPromptNow);
    // A declined prompt holds for 7200 seconds with the end excluded: at 7199 it still suppresses,
    // at 7200 it no longer does. prune uses the same boundary, so it does not drop an entry that
    // still counts.
    EXPECT_TRUE(p.suppresses("us.zoom.xos", kPromptNow.addingSeconds(7199)));
    EXPECT_FALSE(p.suppresses("us.zoom.xos", kPromptNow.addingSeconds(7200)));
    EXPECT_FALSE(p.suppresses("zoom", kPromptNow));  // exact identifier
    p.prune(kPromptNow.addingSeconds(7199));
    EXPECT_EQ(p.declinedAt.size(), 1);
    p.prune(kPromptNow.addingSeconds(7200));
    EXPECT_TRUE(p.declinedAt.isEmpty());

    // Dated in the future: fresh until then, and then ages normally.
    p.declinedAt.insert("com.hnc.Discord", kPromptNow.addingSeconds(3600));
    // The entry's age is -3600 seconds here, which is under the limit, so pruning keeps it.
    p.prune(kPromptNow);
    EXPECT_TRUE(p.suppresses("com.hnc.Discord", kPromptNow));
    // Counted from kPromptNow this is 10799 seconds, because the two hours start at the entry's
    // own date.
    EXPECT_TRUE(p.suppresses("com.hnc.Discord", kPromptNow.addingSeconds(3600 + 7199)));
    EXPECT_FALSE(p.suppresses("com.hnc.Discord", kPromptNow.addingSeconds(3600 + 7200)));

    p.recordAnswered("e1", kPromptNow);
    p.answeredEventIDs.insert("old", kPromptNow.addingSeconds(-7200));
    // "old" is exactly 7200 seconds old and so is left out of the answer, while the map still
    // holds both entries.
    EXPECT_EQ(p.answeredEvents(kPromptNow), QSet<QString>{"e1"});
    EXPECT_EQ(p.answeredEventIDs.size(), 2);  // answeredEvents does not prune

    // Empty ids are not recorded. Comparing the whole value with a copy shows that neither map
    // changed.
    const DeclinedPrompts before = p;
    p.record("", kPromptNow);
    p.recordAnswered("", kPromptNow);
    EXPECT_EQ(p, before);
    EXPECT_FALSE(p.suppresses("", kPromptNow));
}

TEST(DeclinedPrompts, StoredFormLoadsPrunedAndDamageReadsEmpty) {
    core::InMemorySettings settings;
    // With nothing stored, loading gives an empty value.
    EXPECT_EQ(DeclinedPrompts::load(settings, kPromptNow), DeclinedPrompts{});

    DeclinedPrompts p;
    // A quarter of a second is exact in binary, so the number can be compared without a tolerance
    // after the round trip: 700000000 - 0.25 = 699999999.75. It also shows that fractions are not
    // rounded away.
    p.declinedAt.insert("us.zoom.xos", kPromptNow.addingSeconds(-0.25));
    p.declinedAt.insert("stale", kPromptNow.addingSeconds(-8000));
    p.answeredEventIDs.insert("e1", kPromptNow);
    p.save(settings);
    const QVariant stored = settings.value("declinedDetectionPrompts");
    EXPECT_EQ(stored.typeId(), QMetaType::QByteArray);
    const core::Json j = core::json::parse(stored.toByteArray());
    EXPECT_EQ(j["declinedAt"]["us.zoom.xos"], 699999999.75);
    EXPECT_EQ(j["answeredEventIDs"]["e1"], 700000000);

    // The entry from 8000 seconds ago is past the two hours, so one of the two declined entries
    // comes back.
    const DeclinedPrompts loaded = DeclinedPrompts::load(settings, kPromptNow);
    EXPECT_EQ(loaded.declinedAt.size(), 1);
    EXPECT_EQ(loaded.declinedAt.value("us.zoom.xos"), kPromptNow.addingSeconds(-0.25));
    EXPECT_EQ(loaded.answeredEventIDs.value("e1"), kPromptNow);
    // Loading prunes only the value it returns.
    EXPECT_EQ(settings.value("declinedDetectionPrompts"), stored);

    // A missing key, a value or container of the wrong type, text that is not JSON, and no bytes
    // at all: each reads as empty instead of failing the load.
    for (const char* damaged : {R"({"declinedAt":{"a":1}})", R"({"answeredEventIDs":{}})",
                                R"({"declinedAt":{"a":"x"},"answeredEventIDs":{}})",
                                R"({"declinedAt":[],"answeredEventIDs":{}})", "not json", ""}) {
        settings.setValue("declinedDetectionPrompts", QByteArray(damaged));
        EXPECT_EQ(DeclinedPrompts::load(settings, kPromptNow), DeclinedPrompts{}) << damaged;
        // Loading leaves the damaged bytes as they were; it does not write an empty value over
        // them.
        EXPECT_EQ(settings.value("declinedDetectionPrompts").toByteArray(), QByteArray(damaged));
    }
}

TEST(DetectionSlot, Decide) {
    const auto zoom = detection("us.zoom.xos");
    // With nothing pending the incoming detection is shown, whatever the last argument says.
    EXPECT_EQ(DetectionSlot::decide(zoom, std::nullopt, true), DetectionSlot::showIncoming);
    EXPECT_EQ(DetectionSlot::decide(zoom, std::nullopt, false), DetectionSlot::showIncoming);
    // Here "zoom" and "us.zoom.xos" count as the same application, unlike in DeclinedPrompts,
    // which compares identifiers exactly.
    EXPECT_EQ(DetectionSlot::decide(detection("zoom"), zoom, false), DetectionSlot::sameMeeting);
    // For a different meeting the last argument decides: true keeps the pending prompt, false lets
    // the incoming one replace it.
    EXPECT_EQ(DetectionSlot::decide(detection("slack"), zoom, true), DetectionSlot::keepPending);
    EXPECT_EQ(DetectionSlot::decide(detection("slack"), zoom, false), DetectionSlot::showIncoming);

    // With events on both sides only the event ids count.
    const auto withE1 = detection("us.zoom.xos", event("e1", 0));
    // The same application with two different events is two meetings, so the application must not
    // decide here.
    EXPECT_EQ(DetectionSlot::decide(detection("us.zoom.xos", event("e2", 0)), withE1, true),
              DetectionSlot::keepPending);
    EXPECT_EQ(DetectionSlot::decide(detection("us.zoom.xos", event("e2", 0)), withE1, false),
              DetectionSlot::showIncoming);
    // The same event seen through another application is still one meeting.
    EXPECT_EQ(DetectionSlot::decide(detection("firefox", event("e1", 0)), withE1, true), DetectionSlot::sameMeeting);
    // One side without an event: the application decides.
    EXPECT_EQ(DetectionSlot::decide(detection("us.zoom.xos.sub"), withE1, true), DetectionSlot::sameMeeting);
}

// The event id takes precedence, so one calendar event keeps one identity whichever application is
// detected.
TEST(DetectedMeeting, IdentityIsTheEventElseTheBundle) {
    EXPECT_EQ(detection("us.zoom.xos").id(), "us.zoom.xos");
    EXPECT_EQ(detection("us.zoom.xos", event("e1", 0)).id(), "e1");
}
