// The router and the desktop-notification side together, against the fake
// notification server on the test session bus.
#include "RouterCalls.h"
#include "app/notifications/DesktopNotificationMapping.h"
#include "app/notifications/NotificationManager.h"
#include "app/notifications/NotificationRouter.h"
#include "fakes/FakeNotificationServer.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>

#include <gtest/gtest.h>

using namespace app;
using Answer = PanelNotification::Answer;
using Kind = PanelNotification::Kind;

namespace {

// A non-empty title attaches a calendar event, and the factory then takes the prompt's id and text
// from that event: the id becomes evt-1 instead of us.zoom.xos. Cases that expect an answer under
// us.zoom.xos therefore leave the title out.
PanelNotification zoomPrompt(const QString& eventTitle = {}) {
    meetings::DetectedMeeting d{
        {QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), meetings::DetectionKind::meeting},
        core::Date(0),
        std::nullopt,
        false};
    if (!eventTitle.isEmpty()) {
        meetings::CalendarEvent event;
        event.id = QStringLiteral("evt-1");
        event.title = eventTitle;
        d.calendarEvent = event;
    }
    return PanelNotification::detection(d);
}

// The id is the same for every symbol, so a second device prompt replaces the first one on the
// server. The symbol decides the icon: exclamationmark.shield arrives as dialog-warning,
// laptopcomputer as computer. Closing answers ignore, so a dismissal records no call.
PanelNotification devicePrompt(const QString& symbol) {
    return {QStringLiteral("sync-device-request-D1"),
            Kind::syncDevice,
            QStringLiteral("A removed device is asking again"),
            QStringLiteral("Approve it only if you removed it by mistake."),
            QStringLiteral("Approve it only if you removed it by mistake."),
            std::nullopt,
            symbol,
            {{QStringLiteral("Review"), Answer::open, true}},
            Answer::open,
            Answer::ignore,
            std::nullopt};
}

// Must stay above kCases, which copies it while being built: globals of one source file are
// initialised in the order they are defined.
const PanelNotification kMeetingEnd = PanelNotification::meetingEnded(QStringLiteral("Standup"), std::nullopt);

// One case's world: a fake server, a router on a client connection of its own, and the calls the
// router made. A constructor cannot use a fatal assertion, so the outcome of starting the server
// is kept in started for the table to check.
struct OnFake {
    explicit OnFake(const QStringList& capabilities) : server(capabilities) {
        started = server.start();
        // Qt finds connections by name, so the counter gives every instance a name of its own; the
        // first gets notification-client-1.
        const QDBusConnection bus = server.clientConnection(QStringLiteral("notification-client-%1").arg(++serial));
        clientName = bus.name();
        router = std::make_unique<NotificationRouter>(bus);
        recordRouterCalls(*router, calls);
    }
    ~OnFake() {
        router.reset();
        QDBusConnection::disconnectFromBus(clientName);
    }

    NativeNotifying& manager() { return router->native(); }

    // Posts through the router and waits for the server's id.
    uint post(const PanelNotification& prompt) {
        // The count before posting is also the index of the new call: with two calls recorded,
        // this waits for a third and reads entry 2. A result of 0 means that no call or no id
        // came.
        const int before = int(server.notifies().size());
        router->post(prompt);
        if (!server.waitForNotifies(before + 1)) return 0;
        // The server records the call before its id is filled in, so the id is polled for. A
        // timeout is not reported here; it shows as the returned 0.
        testsupport::waitUntil([&] { return server.notifies()[before].id != 0; }, 2000);
        settle();
        return server.notifies()[before].id;
    }

    // Every signal the server sent before this has been handled by the router,
    // and every call the router made while handling them has reached the server.
    void settle() {
        roundTrip();  // its answer comes behind the server's signals
        roundTrip();  // its call goes behind what the router sent while handling them
        QCoreApplication::processEvents();
    }
    // One call on the router's connection: the bus keeps each connection's order
    // both ways. Not through the router, whose 1 s capabilities timeout a loaded
    // machine can miss.
    void roundTrip() {
        QDBusMessage call = QDBusMessage::createMethodCall(desktopnotify::kService, desktopnotify::kPath,
                                                           desktopnotify::kInterface, "GetServerInformation");
        // Looks up the router's own connection by name; on another connection the answer would say
        // nothing about the order of the router's traffic. The minute allowed makes a slow machine
        // wait rather than fail.
        QDBusPendingCallWatcher watcher(QDBusConnection(clientName).asyncCall(call, 60000));
        bool answered = false;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&answered] { answered = true; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return answered; }, 60000));
    }

    static inline int serial = 0;
    fakes::FakeNotificationServer server;
    bool started = false;
    QString clientName;
    std::unique_ptr<NotificationRouter> router;
    QStringList calls;
    testsupport::LogLines log;
};

struct FakeCase {
    const char* name;
    QStringList capabilities;
    std::function<void(OnFake&)> run;
};

const QStringList kAll = fakes::FakeNotificationServer::defaultCapabilities();

// One answer from the server for a freshly posted prompt.
std::function<void(OnFake&)> answerCase(PanelNotification prompt, std::function<void(OnFake&, uint)> act,
                                        QStringList expected, bool closedAfter) {
    // Captures by value because the closure is kept in kCases long after these parameters are
    // gone. It returns nothing, as ASSERT_NE needs: a failure leaves the closure before act could
    // send a signal for id 0.
    return [=](OnFake& f) {
        const uint id = f.post(prompt);
        ASSERT_NE(id, 0u);
        act(f, id);
        f.settle();
        // Compares the whole list, so an empty expectation proves that the signal caused no
        // recorded call, and a doubled answer fails too.
        EXPECT_EQ(f.calls, expected);
        // The router takes back what was answered; an ignored signal leaves it.
        EXPECT_EQ(f.server.closes().contains(id), closedAfter);
    };
}

auto action(const QString& key) {
    return [key](OnFake& f, uint id) { f.server.invokeAction(id, key); };
}
// Ends the notification from the server's side. The reasons are those of the desktop notification
// specification: 1 expired, 2 dismissed by the user, 3 closed by a CloseNotification call.
auto closed(uint reason) {
    return [reason](OnFake& f, uint id) { f.server.closeNotification(id, reason); };
}

const std::vector<FakeCase> kCases = {
    {"a detection goes to the server with its texts, actions and hints", kAll,
     [](OnFake& f) {
         testsupport::LogLines log;
         ASSERT_NE(f.post(zoomPrompt()), 0u);
         EXPECT_EQ(f.router->pending().at("us.zoom.xos").route, NotificationRoute::native);
         EXPECT_EQ(log.count("Notify", "detection → banner (us.zoom.xos) — nothing shown — panel: no card panel; "
                                       "banner: banner available"),
                   1);
         const fakes::NotifyCall& n = f.server.notifies().at(0);
         EXPECT_EQ(n.appName, "Quillmere");
         EXPECT_EQ(n.replacesId, 0u);
         EXPECT_EQ(n.appIcon, "camera-video");
         EXPECT_EQ(n.summary, "Meeting detected");
         EXPECT_EQ(n.body, "Zoom - take notes?");
         EXPECT_EQ(n.actions, (QStringList{"default", "Take notes", "accept", "Take notes"}));
         EXPECT_EQ(n.hints.value("desktop-entry").toString(), "ai.quillmere");
         // The specification types urgency as a byte. D-Bus sends the type along with the value,
         // so an int holding the same 1 would be a different hint to a server.
         EXPECT_EQ(n.hints.value("urgency").metaType(), QMetaType(QMetaType::UChar));
         EXPECT_EQ(n.hints.value("urgency").toInt(), 1);
         EXPECT_EQ(n.hints.size(), 2);
         EXPECT_EQ(n.expireTimeout, -1);
     }},
    {"meeting-end and device prompts carry their own actions and icons", kAll,
     [](OnFake& f) {
         ASSERT_NE(f.post(kMeetingEnd), 0u);
         ASSERT_NE(f.post(devicePrompt("exclamationmark.shield")), 0u);
         ASSERT_NE(f.post(devicePrompt("laptopcomputer")), 0u);
         const auto& n = f.server.notifies();
         EXPECT_EQ(n[0].appIcon, "media-playback-stop");
         EXPECT_EQ(n[0].summary, "Meeting ended?");
         EXPECT_EQ(n[0].actions,
                   (QStringList{"default", "Open Quillmere", "ai.quillmere.meeting-ended.stop", "Stop & summarize",
                                "ai.quillmere.meeting-ended.keep", "Keep recording"}));
         EXPECT_EQ(n[1].appIcon, "dialog-warning");
         EXPECT_EQ(n[1].actions, (QStringList{"default", "Review", "open", "Review"}));
         EXPECT_EQ(n[2].appIcon, "computer");
         // Both device prompts have one id, so the later one names the earlier one's number as the
         // notification to replace, although symbol and icon differ.
         EXPECT_EQ(n[2].replacesId, n[1].id);
     }},
    {"no server: unavailable, and the prompt goes nowhere with the reason", kAll,
     [](OnFake& f) {
         f.server.unregister();
         testsupport::LogLines log;
         const auto status = testsupport::runTask(f.manager().deliveryStatus());
         EXPECT_EQ(status, NotificationDelivery::unavailable);
         f.router->setNativeDelivery(status);
         f.router->post(zoomPrompt());
         const QString reason = "nothing shown — panel: no card panel; banner: no notification service, so no banners";
         EXPECT_EQ(f.calls, QStringList{"failure " + reason});
         EXPECT_EQ(log.count("Notify", "detection: " + reason), 1);
         EXPECT_EQ(f.router->pending().at("us.zoom.xos").route, NotificationRoute::nowhere);
     }},
    {"a server that answers is ok and counts as asked and allowed; a silent one is unavailable", kAll,
     [](OnFake& f) {
         EXPECT_EQ(testsupport::runTask(f.manager().deliveryStatus()), NotificationDelivery::ok);
         EXPECT_TRUE(testsupport::runTask(f.manager().hasBeenAsked()));
         EXPECT_TRUE(testsupport::runTask(f.manager().requestAuthorizationAwaitingAnswer()));
         EXPECT_FALSE(f.manager().promptsPersistOnScreen());
         // From here the capabilities query gets no answer. The same manager has just reported ok,
         // so the earlier answer must not be reused.
         f.server.setCapabilitiesSilent(true);
         EXPECT_EQ(testsupport::runTask(f.manager().deliveryStatus()), NotificationDelivery::unavailable);
         EXPECT_FALSE(testsupport::runTask(f.manager().hasBeenAsked()));
     }},
    {"\"default\" on a detection accepts", kAll,
     answerCase(zoomPrompt(), action("default"), {"activate us.zoom.xos"}, true)},
    {"\"accept\" on a detection accepts", kAll,
     answerCase(zoomPrompt(), action("accept"), {"activate us.zoom.xos"}, true)},
    {"dismissed by the user (reason 2) declines a detection", kAll,
     answerCase(zoomPrompt(), closed(2), {"dismiss us.zoom.xos"}, false)},
    {"an expiry (reason 1) is not a decline", kAll, answerCase(zoomPrompt(), closed(1), {}, false)},
    {"closed by a call (reason 3) answers nothing", kAll, answerCase(zoomPrompt(), closed(3), {}, false)},
    {"stop on the meeting-end prompt", kAll,
     answerCase(kMeetingEnd, action("ai.quillmere.meeting-ended.stop"), {"stop"}, true)},
    {"keep on the meeting-end prompt", kAll,
     answerCase(kMeetingEnd, action("ai.quillmere.meeting-ended.keep"), {"keep"}, true)},
    {"default on the meeting-end prompt", kAll, answerCase(kMeetingEnd, action("default"), {"open"}, true)},
    {"another key on the meeting-end prompt answers nothing", kAll,
     answerCase(kMeetingEnd, action("accept"), {}, false)},
    {"dismissing the meeting-end prompt answers nothing", kAll, answerCase(kMeetingEnd, closed(2), {}, false)},
    {"any action on a device prompt opens it", kAll,
     answerCase(devicePrompt("laptopcomputer"), action("whatever"), {"sync"}, true)},
    {"dismissing a device prompt answers nothing", kAll,
     answerCase(devicePrompt("laptopcomputer"), closed(2), {}, false)},
    {"a second signal for one notification gives one answer; unknown ids are ignored", kAll,
     [](OnFake& f) {
         const uint id = f.post(zoomPrompt());
         f.server.invokeAction(id + 40, "default");
         f.server.closeNotification(id + 41, 2);
         // The first signal with the real id settles the prompt. The close and the second accept
         // follow without a settle between them; a dismiss or a second activate in calls would
         // mean the router still held the id.
         f.server.invokeAction(id, "accept");
         f.server.closeNotification(id, 2);
         f.server.invokeAction(id, "accept");
         f.settle();
         EXPECT_EQ(f.calls, QStringList{"activate us.zoom.xos"});
     }},
    {"posting the same prompt again replaces it in place", kAll,
     [](OnFake& f) {
         const uint first = f.post(zoomPrompt());
         const uint second = f.post(zoomPrompt());
         EXPECT_EQ(f.server.notifies().at(1).replacesId, first);
         EXPECT_EQ(second, first);
         EXPECT_TRUE(f.server.closes().isEmpty());
         // Posting while the first answer is still out waits for its id.
         f.server.holdNotifyReplies(true);
         f.router->post(kMeetingEnd);
         f.router->post(kMeetingEnd);
         ASSERT_TRUE(f.server.waitForNotifies(3));
         // Holding has to end before the release, so that the reply to the fourth Notify, which
         // the router sends once it has the third one's id, is not held as well.
         f.server.holdNotifyReplies(false);
         f.server.releaseNotifyReplies();
         ASSERT_TRUE(f.server.waitForNotifies(4));
         EXPECT_EQ(f.server.notifies().at(3).replacesId, f.server.notifies().at(2).id);
     }},
    {"a withdraw before Notify has answered closes the notification once its id arrives", kAll,
     [](OnFake& f) {
         f.server.holdNotifyReplies(true);
         f.router->post(zoomPrompt());
         ASSERT_TRUE(f.server.waitForNotifies(1));
         f.router->resolve("us.zoom.xos", "the meeting ended");
         // Only Notify replies are held, so the round trips still finish. Without an id the router
         // has nothing to name in a CloseNotification call, hence no close yet.
         f.settle();
         EXPECT_TRUE(f.server.closes().isEmpty());
         f.server.releaseNotifyReplies();
         ASSERT_TRUE(f.server.waitForCloses(1));
         EXPECT_EQ(f.server.closes().at(0), f.server.notifies().at(0).id);
         EXPECT_TRUE(f.server.openIds().isEmpty());
     }},
    {"a withdraw right after a post, before the capabilities are known, still closes it", kAll,
     [](OnFake& f) {
         f.router->post(zoomPrompt());
         // Runs before the event loop has turned, so no server answer can have been handled yet.
         // The Notify still goes out and is closed under the id it gets. The router is called
         // directly because OnFake::post would wait for that id.
         f.router->resolve("us.zoom.xos", "the meeting ended");
         ASSERT_TRUE(f.server.waitForCloses(1));
         ASSERT_EQ(f.server.notifies().size(), 1u);
         EXPECT_EQ(f.server.closes().at(0), f.server.notifies().at(0).id);
         EXPECT_EQ(f.server.capabilityQueries(), 1);
     }},
    {"a restarted server's ids are not ours", kAll,
     [](OnFake& f) {
         const uint old = f.post(zoomPrompt());
         ASSERT_TRUE(f.server.restart());
         // The new server hands the same number to another prompt.
         const uint fresh = f.post(kMeetingEnd);
         // The premise of the case: with different numbers, the checks below could not tell a
         // stale id from a live one.
         EXPECT_EQ(fresh, old);
         EXPECT_EQ(f.server.notifies().at(1).replacesId, 0u);
         // The detection's old number now belongs to the meeting-end prompt, so withdrawing the
         // detection must send no close, or it would take down the wrong notification.
         f.router->withdraw("us.zoom.xos");
         f.settle();
         EXPECT_TRUE(f.server.closes().isEmpty());
         f.server.invokeAction(fresh, "ai.quillmere.meeting-ended.keep");
         f.settle();
         EXPECT_EQ(f.calls, QStringList{"keep"});
     }},
    {"markup is escaped for servers that read it", kAll,
     [](OnFake& f) {
         ASSERT_NE(f.post(zoomPrompt(R"(<a href="x">Q&A</a>)")), 0u);
         // Angle brackets and the ampersand become entities while the quotes stay. In a
         // replacement done step by step the ampersand has to come first, or the entities made for
         // the brackets would be escaped again.
         EXPECT_EQ(f.server.notifies().at(0).body, R"(&lt;a href="x"&gt;Q&amp;A&lt;/a&gt; - take notes?)");
         EXPECT_EQ(f.server.notifies().at(0).summary, "Meeting detected");
     }},
    {"plain text goes as it is to servers without markup",
     {"actions", "body"},
     [](OnFake& f) {
         // This server does not list body-markup, so entities would be shown to the user letter by
         // letter.
         ASSERT_NE(f.post(zoomPrompt(R"(<a href="x">Q&A</a>)")), 0u);
         EXPECT_EQ(f.server.notifies().at(0).body, R"(<a href="x">Q&A</a> - take notes?)");
     }},
    {"a server without buttons gets none, and that is logged once",
     {"body"},
     [](OnFake& f) {
         testsupport::LogLines log;
         ASSERT_NE(f.post(zoomPrompt()), 0u);
         ASSERT_NE(f.post(kMeetingEnd), 0u);
         EXPECT_TRUE(f.server.notifies().at(0).actions.isEmpty());
         EXPECT_TRUE(f.server.notifies().at(1).actions.isEmpty());
         EXPECT_EQ(log.count("Notify", "notification server shows no buttons — answer prompts in Quillmere"), 1);
     }},
    {"a refused Notify is logged and reported", kAll,
     [](OnFake& f) {
         testsupport::LogLines log;
         f.server.failNotify("org.freedesktop.Notifications.Error.Full", "too many notifications");
         f.router->post(zoomPrompt());
         // Waits for the reported failure instead of using OnFake::post, since a refused call
         // brings no id to wait for. The report carries the error's text but not its name.
         ASSERT_TRUE(testsupport::waitUntil([&] { return !f.calls.isEmpty(); }));
         EXPECT_EQ(f.calls, QStringList{"failure Notification post failed: too many notifications"});
         EXPECT_EQ(log.count("Notify", "post failed: too many notifications"), 1);
     }},
};

}  // namespace

TEST(NotificationsOnFakeServer, Table) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    for (const FakeCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so one row's server and router are gone before the next row's
        // server asks for the same bus name.
        OnFake fake(c.capabilities);
        // A fatal failure here ends the whole table, whereas one inside run only leaves that row's
        // lambda and the loop goes on.
        ASSERT_TRUE(fake.started) << "the notification name stays taken on this bus";
        c.run(fake);
    }
}
