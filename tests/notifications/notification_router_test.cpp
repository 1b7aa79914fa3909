// The router over in-memory sides: routes, reasons, answers and resolving.
#include "RouterCalls.h"
#include "app/notifications/NotificationRouter.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using namespace app;
using Answer = PanelNotification::Answer;
using Kind = PanelNotification::Kind;

namespace {

// Stands in for the system's banners and keeps the ids in call order. The coroutines finish
// without suspending, so the tests need no event loop for them.
class RecordingNative : public NativeNotifying {
public:
    bool promptsPersistOnScreen() const override { return false; }
    void post(const PanelNotification& n) override { posted.push_back(n.id); }
    void withdraw(const QString& id) override { withdrawn.push_back(id); }
    QCoro::Task<NotificationDelivery> deliveryStatus() override { co_return NotificationDelivery::ok; }
    QCoro::Task<bool> requestAuthorizationAwaitingAnswer() override { co_return true; }
    QCoro::Task<bool> hasBeenAsked() override { co_return true; }

    QStringList posted, withdrawn;
};

// A panel without a window. Its ids run from newest to oldest, and its visibility is set by hand
// through `seen`.
class TestPanel : public PanelPresenting {
public:
    PanelVisibility visibility() const override { return seen; }
    void present(const PanelNotification& n) override {
        // Presenting an id again moves it to the front instead of listing it twice.
        ids.removeAll(n.id);
        ids.prepend(n.id);
    }
    void withdraw(const QString& id) override { ids.removeAll(id); }
    QStringList presentedIDs() const override { return ids; }

    void becomeVisible() {
        // The state has to change before the callback runs, because the router looks at
        // visibility() when it decides what to move. A default PanelVisibility is one that can
        // draw.
        seen = {};
        // The callback is empty while no router is attached, and calling an empty std::function
        // would throw.
        if (onBecameVisible) onBecameVisible();
    }

    PanelVisibility seen;
    QStringList ids;
};

PanelNotification detection(const QString& bundleID) {
    return PanelNotification::detection(
        {{bundleID, QStringLiteral("Zoom"), meetings::DetectionKind::meeting}, core::Date(0), std::nullopt, false});
}

// The id is the prefix plus the device, so requests from two devices are pending side by side and
// can be resolved one by one.
PanelNotification syncDevice(const QString& device) {
    return {PanelNotification::kSyncDevicePrefix + device,
            Kind::syncDevice,
            QStringLiteral("A device wants access to your notes"),
            QStringLiteral("Approve it to let it read and sync your notes."),
            QStringLiteral("Approve it to let it read and sync your notes."),
            std::nullopt,
            QStringLiteral("laptopcomputer"),
            {{QStringLiteral("Review"), Answer::open, true}},
            Answer::open,
            Answer::ignore,
            std::nullopt};
}

// The panel is declared before the router, so it is destroyed after it and the router's pointer
// stays valid for the router's whole life.
struct Harness {
    // Without a panel the router gets nullptr, but the panel object still exists, so a test can
    // attach it later.
    Harness(bool withPanel = true) {
        auto n = std::make_unique<RecordingNative>();
        // The pointer is taken before the move: the router owns the object from then on, and the
        // tests look at it through this borrowed pointer.
        native = n.get();
        router = std::make_unique<NotificationRouter>(std::move(n), withPanel ? &panel : nullptr);
        recordRouterCalls(*router, calls);
    }
    TestPanel panel;
    RecordingNative* native = nullptr;
    std::unique_ptr<NotificationRouter> router;
    QStringList calls;
};

}  // namespace

TEST(NotificationRouting, ReasonTexts) {
    using NotificationRouting::unreachableReason;
    // The reason names the state of both sides, including one that works, so the log tells which
    // side was the obstacle.
    EXPECT_EQ(unreachableReason(PanelVisibility{true, true, true}, NotificationDelivery::ok),
              "nothing shown — panel: screen locked; banner: banner available");
    EXPECT_EQ(unreachableReason(PanelVisibility{false, true, false}, NotificationDelivery::denied),
              "nothing shown — panel: no screen attached; banner: notifications are off for Quillmere");
    EXPECT_EQ(unreachableReason(PanelVisibility{false, false, true}, NotificationDelivery::panelOnly),
              "nothing shown — panel: another user is on the display; banner: panel is the only surface");
    PanelVisibility wayland;
    wayland.displaySupportsPanel = false;
    EXPECT_EQ(unreachableReason(wayland, NotificationDelivery::unavailable),
              "nothing shown — panel: panel unavailable on this display server; banner: no notification service, "
              "so no banners");
    // A display server without support rules the panel out by itself; the other fields keep their
    // defaults here.
    EXPECT_FALSE(wayland.canDraw());
    EXPECT_EQ(unreachableReason(PanelVisibility{}, NotificationDelivery::bannersOff),
              "nothing shown — panel: panel available; banner: Quillmere's banners are off");
    // nullopt means that there is no panel at all, which reads differently from a panel that
    // cannot draw at the moment.
    EXPECT_EQ(unreachableReason(std::nullopt, NotificationDelivery::unavailable),
              "nothing shown — panel: no card panel; banner: no notification service, so no banners");
    EXPECT_EQ(unreachableReason(std::nullopt, NotificationDelivery::scheduledSummary),
              "nothing shown — panel: no card panel; banner: Scheduled Summary is holding banners");
}

TEST(NotificationRouter, LockedScreenGoesToABannerThenMovesToThePanel) {
    Harness h;
    // A locked screen keeps the panel from drawing, while the banner side still takes the prompt.
    h.panel.seen.screenLocked = true;
    testsupport::LogLines log;
    h.router->post(detection("us.zoom.xos"));
    EXPECT_EQ(h.native->posted, QStringList{"us.zoom.xos"});
    // The reason is logged although the banner was posted, since it explains why the panel was not
    // used.
    EXPECT_EQ(log.count("Notify",
                        "detection → banner (us.zoom.xos) — nothing shown — panel: screen locked; banner: banner "
                        "available"),
              1);
    // The prompt stays pending with its route, which is how it can be moved later.
    EXPECT_EQ(h.router->pending().at("us.zoom.xos").route, NotificationRoute::native);

    // The prompt moves: it is presented on the panel and its banner is withdrawn, so that it does
    // not show in two places.
    h.panel.becomeVisible();
    EXPECT_EQ(h.panel.ids, QStringList{"us.zoom.xos"});
    EXPECT_EQ(h.native->withdrawn, QStringList{"us.zoom.xos"});
    EXPECT_EQ(h.router->pending().at("us.zoom.xos").route, NotificationRoute::panel);
}

TEST(NotificationRouter, NowhereLogsAnErrorAndReportsTheReason) {
    Harness h;
    h.panel.seen.screenLocked = true;
    // Closes the second way out too, so the post below reaches neither side.
    h.router->setNativeDelivery(NotificationDelivery::denied);
    testsupport::LogLines log;
    h.router->post(detection("us.zoom.xos"));
    const QString reason = "nothing shown — panel: screen locked; banner: notifications are off for Quillmere";
    EXPECT_EQ(log.count("Notify", "detection: " + reason), 1);
    // The callback gets the same reason as the log, once for the failed post.
    EXPECT_EQ(h.calls, QStringList{"failure " + reason});
    EXPECT_TRUE(h.native->posted.isEmpty());
    EXPECT_TRUE(h.native->withdrawn.isEmpty());

    // A prompt that reached nobody is still pending, so it appears once the panel can draw. It had
    // no banner, hence nothing is withdrawn this time.
    h.panel.becomeVisible();
    EXPECT_EQ(h.panel.ids, QStringList{"us.zoom.xos"});
    EXPECT_TRUE(h.native->withdrawn.isEmpty());
}

TEST(NotificationRouter, AttachingAPanelWiresItAndMovesWhatFellBack) {
    Harness h(false);
    // With no panel the first prompt goes to a banner. The second, posted after banners became
    // unavailable, reaches nothing, so the two wait in different states for the panel.
    h.router->post(detection("us.zoom.xos"));
    h.router->setNativeDelivery(NotificationDelivery::unavailable);
    h.router->post(detection("com.microsoft.teams"));
    ASSERT_EQ(h.native->posted, QStringList{"us.zoom.xos"});

    // A panel that cannot draw yet takes nothing; its becoming visible moves both.
    h.panel.seen.screenLocked = true;
    h.router->attachPanel(&h.panel);
    EXPECT_TRUE(h.panel.ids.isEmpty());
    h.panel.becomeVisible();
    // Both the banner prompt and the one shown nowhere move to the panel.
    EXPECT_EQ(h.panel.ids.size(), 2);
    EXPECT_TRUE(h.native->withdrawn.contains("us.zoom.xos"));

    // Its answers reach the router.
    ASSERT_TRUE(h.panel.onAnswer);
    // The answer takes the same path as a click on a card: through the callback that attachPanel
    // set.
    h.panel.onAnswer(detection("us.zoom.xos"), Answer::accept);
    EXPECT_TRUE(h.calls.contains("activate us.zoom.xos"));

    // Detaching leaves the panel without the router's callbacks.
    h.router->attachPanel(nullptr);
    // Callbacks left behind would let a panel that is no longer attached call into the router.
    EXPECT_FALSE(h.panel.onAnswer);
    EXPECT_FALSE(h.panel.onBecameVisible);
}

TEST(NotificationRouter, AttachingAPanelThatDrawsMovesAtOnce) {
    Harness h(false);
    h.router->post(detection("us.zoom.xos"));
    // No visibility callback is needed here: attachPanel itself moves what is pending when the
    // panel can draw.
    h.router->attachPanel(&h.panel);
    EXPECT_EQ(h.panel.ids, QStringList{"us.zoom.xos"});
    EXPECT_EQ(h.native->withdrawn, QStringList{"us.zoom.xos"});
    EXPECT_EQ(h.router->pending().at("us.zoom.xos").route, NotificationRoute::panel);
}

TEST(NotificationRouter, PanelRouteWithdrawsTheBanner) {
    Harness h;
    testsupport::LogLines log;
    h.router->post(detection("us.zoom.xos"));
    EXPECT_EQ(h.panel.ids, QStringList{"us.zoom.xos"});
    // The banner with this id is withdrawn even though none was posted in this test, so one left
    // from an earlier post of the same prompt would not stay beside the card.
    EXPECT_EQ(h.native->withdrawn, QStringList{"us.zoom.xos"});
    EXPECT_TRUE(h.native->posted.isEmpty());
    EXPECT_EQ(log.count("Notify", "detection → panel (us.zoom.xos)"), 1);
}

TEST(NotificationRouter, WithoutAPanelNothingIsDrawn) {
    Harness h(false);
    h.router->post(detection("us.zoom.xos"));
    EXPECT_EQ(h.native->posted, QStringList{"us.zoom.xos"});
    // A banner does not count as presented; without a panel the list is empty.
    EXPECT_TRUE(h.router->presentedIDs().isEmpty());
    h.router->setNativeDelivery(NotificationDelivery::unavailable);
    h.router->post(detection("com.microsoft.teams"));
    EXPECT_EQ(h.calls, QStringList{"failure nothing shown — panel: no card panel; banner: no notification service, "
                                   "so no banners"});
}

TEST(NotificationRouter, AnswersDispatchByKind) {
    struct Case {
        PanelNotification prompt;
        Answer answer;
        QStringList calls;
    };
    // Ignoring a detection dismisses it just as declining does, while ignoring the other two kinds
    // calls nothing. Accept and open mean the same for a device request. Stop has no meaning for a
    // detection, so no callback runs.
    const std::vector<Case> cases = {
        {detection("us.zoom.xos"), Answer::accept, {"activate us.zoom.xos"}},
        {detection("us.zoom.xos"), Answer::decline, {"dismiss us.zoom.xos"}},
        {detection("us.zoom.xos"), Answer::ignore, {"dismiss us.zoom.xos"}},
        {detection("us.zoom.xos"), Answer::stop, {}},
        {PanelNotification::meetingEnded("T", std::nullopt), Answer::stop, {"stop"}},
        {PanelNotification::meetingEnded("T", std::nullopt), Answer::keepRecording, {"keep"}},
        {PanelNotification::meetingEnded("T", std::nullopt), Answer::open, {"open"}},
        {PanelNotification::meetingEnded("T", std::nullopt), Answer::ignore, {}},
        {syncDevice("D1"), Answer::open, {"sync"}},
        {syncDevice("D1"), Answer::accept, {"sync"}},
        {syncDevice("D1"), Answer::ignore, {}},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case, since a router remembers which ids were answered and
        // several cases share one id.
        Harness h;
        h.router->post(c.prompt);
        h.panel.onAnswer(c.prompt, c.answer);
        EXPECT_EQ(h.calls, c.calls) << c.prompt.id.toStdString() << " " << answerName(c.answer).toStdString();
        // The card and the record go away after any answer, including those that call nothing.
        EXPECT_TRUE(h.panel.ids.isEmpty());
        EXPECT_TRUE(h.router->pending().empty());
    }
}

TEST(NotificationRouter, ASecondAnswerIsIgnoredUntilPostedAgain) {
    Harness h;
    const auto prompt = detection("us.zoom.xos");
    h.router->post(prompt);
    testsupport::LogLines log;
    h.panel.onAnswer(prompt, Answer::accept);
    // The same prompt answered from the banner side after the panel. The id is what marks it as
    // answered, so activation happens once.
    h.native->onActivate("us.zoom.xos");
    EXPECT_EQ(h.calls, QStringList{"activate us.zoom.xos"});
    // Both answers are logged on arrival, before the second is recognised and dropped.
    EXPECT_EQ(log.count("Notify", "answered us.zoom.xos → accept"), 2);
    EXPECT_EQ(log.count("Notify", "ignoring a second answer for us.zoom.xos"), 1);

    // Posting again makes the id answerable once more, and the dismissal goes through.
    h.router->post(prompt);
    h.native->onDetectionDismissed("us.zoom.xos");
    EXPECT_EQ(h.calls, (QStringList{"activate us.zoom.xos", "dismiss us.zoom.xos"}));
}

TEST(NotificationRouter, AnswersWithoutARecordFollowTheId) {
    Harness h;
    // Nothing was posted to this router, so there is no record to give the kind. It follows from
    // the callback and the id instead, and the answer is passed on rather than lost.
    h.native->onMeetingEndStop();
    h.native->onSyncDeviceRequest("sync-device-request-X");
    h.native->onActivate("us.zoom.xos");
    EXPECT_EQ(h.calls, (QStringList{"stop", "sync", "activate us.zoom.xos"}));
}

TEST(NotificationRouter, ResolvingTakesBackWithoutAnswering) {
    Harness h;
    testsupport::LogLines log;
    // An unknown id is ignored without a withdrawal or a log line.
    h.router->resolve("nobody", "gone");
    EXPECT_TRUE(h.native->withdrawn.isEmpty());
    EXPECT_TRUE(log.messages("Notify").isEmpty());

    // The lock sends all four prompts to banners, so resolving shows up as withdrawals on the
    // native side.
    h.panel.seen.screenLocked = true;
    h.router->post(detection("us.zoom.xos"));
    h.router->post(syncDevice("A"));
    h.router->post(syncDevice("B"));
    h.router->post(PanelNotification::meetingEnded("T", std::nullopt));
    h.native->withdrawn.clear();
    // The second argument lists the ids to keep. Of the two device requests, B is on it and stays,
    // while A is withdrawn. Four were pending and three remain.
    h.router->resolveAll(Kind::syncDevice, {"sync-device-request-B"}, "approved elsewhere");
    EXPECT_EQ(h.native->withdrawn, QStringList{"sync-device-request-A"});
    EXPECT_EQ(log.count("Notify", "resolved sync-device-request-A — approved elsewhere"), 1);
    EXPECT_EQ(h.router->pending().size(), 3u);

    h.router->resolve("us.zoom.xos", "the meeting ended");
    EXPECT_EQ(log.count("Notify", "resolved us.zoom.xos — the meeting ended"), 1);
    EXPECT_FALSE(h.router->pending().contains("us.zoom.xos"));
    // Resolving calls none of the answer callbacks: the prompt is gone, but nobody accepted or
    // dismissed it.
    EXPECT_TRUE(h.calls.isEmpty());
}
