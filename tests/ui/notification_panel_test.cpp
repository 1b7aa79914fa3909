// The card panel: its stack, its window and where it goes, when it can draw
// (a stand-in login manager and screen saver), the router over it with the
// fake notification server, and the chime on the private sound server.
#include "app/notifications/NotificationRouter.h"
#include "app/notifications/PanelStack.h"
#include "core/Clock.h"
#include "fakes/FakeNotificationServer.h"
#include "notifications/RouterCalls.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/PrivateBus.h"
#include "support/TestSupport.h"
#include "ui/PanelTestSupport.h"
#include "ui/shell/NotificationPanel.h"
#include "ui/shell/PromptCard.h"
#include "ui/shell/PromptCardColumn.h"
#include "ui/shell/SessionVisibility.h"

#include <QAbstractButton>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using app::PanelNotification;
using ui::shell::NotificationPanel;
using Answer = PanelNotification::Answer;
using PromptKind = PanelNotification::Kind;
using paneltest::panelPrompt;
using paneltest::quietBus;

// Holds a panel together with what it is given: a clock the test controls, a chime that only
// counts, and the two buses. Passing false for draws leaves the stack working but keeps the panel
// from showing or chiming.
struct PanelUnderTest {
    explicit PanelUnderTest(bool draws, std::optional<QDBusConnection> system = std::nullopt,
                            std::optional<QDBusConnection> session = std::nullopt) {
        NotificationPanel::Options options;
        options.drawsOnScreen = draws;
        // Without a bus from the test the panel gets a quiet one, where no login manager or screen
        // saver answers.
        options.systemBus = system ? *system : quietBus();
        options.sessionBus = session ? *session : quietBus();
        // The panel keeps a pointer to this object's clock, and the chime callback captures this,
        // so a PanelUnderTest must stay where it was built. The routing fixture therefore holds it
        // through a pointer.
        options.clock = &clock;
        options.chime = [this] { ++chimes; };
        // An opaque window is cut to shape with a mask, which one of the window tests reads.
        options.translucent = false;
        // Lets the offscreen platform's screen count as a real one. Without it the panel reports
        // that it has no screen and can't draw.
        options.offscreenCounts = true;
        panel = std::make_unique<NotificationPanel>(std::move(options));
    }
    // The drawing follows the stack's change on the event loop.
    void settle() { QCoreApplication::processEvents(); }

    core::VirtualClock clock;
    int chimes = 0;
    // Declared last so that it is destroyed first, while the clock and the counter it refers to
    // still exist.
    std::unique_ptr<NotificationPanel> panel;
};

// Stands in for the login manager (its Manager and one Session) and the
// desktop's screen saver, each on a connection of its own to a bus of their own.
class StandInSessionServices : public QDBusVirtualObject {
public:
    static inline const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
    static inline const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");

    // Runs before the members are destroyed, so both services leave while their private bus is
    // still there.
    ~StandInSessionServices() override { stop(); }

    // SubPath brings calls for the manager's path and for the session path below it to the same
    // handleMessage(). The object is registered before the service name is claimed, so whoever
    // sees the name finds something that answers. False means that one of the two steps failed.
    bool startLogind() {
        QDBusConnection bus = bus_.connect(QStringLiteral("stand-in-logind"));
        logindName_ = bus.name();
        return bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), this, QDBusConnection::SubPath) &&
               bus.registerService(ui::shell::SessionVisibility::kLogindService);
    }
    // One path is enough here, so there is no SubPath. The screen saver has its own connection,
    // and a test can start the login manager without it.
    bool startScreenSaver() {
        QDBusConnection bus = bus_.connect(QStringLiteral("stand-in-screensaver"));
        saverName_ = bus.name();
        return bus.registerVirtualObject(ui::shell::SessionVisibility::kScreenSaverPath, this) &&
               bus.registerService(ui::shell::SessionVisibility::kScreenSaverService);
    }
    void stop() {
        // Goes over pointers so that clearing a name changes the member itself. An empty name
        // marks a service that was not started or has already been stopped, which makes a second
        // stop() harmless.
        for (QString* name : {&logindName_, &saverName_}) {
            if (name->isEmpty()) continue;
            QDBusConnection bus(*name);
            // The comparison must come before the name is cleared. In the second round the login
            // name is already empty, so a screen saver name that is set can't match it.
            bus.unregisterService(*name == logindName_ ? ui::shell::SessionVisibility::kLogindService
                                                       : ui::shell::SessionVisibility::kScreenSaverService);
            QDBusConnection::disconnectFromBus(*name);
            name->clear();
        }
    }

    // Their bus as the panel's "system" and session bus: a client connection of its own.
    QDBusConnection client() const { return bus_.connect(QStringLiteral("panel-system-client")); }

    void setLockedHint(bool locked) {
        // The value is stored before the signals go out, so a client that reads the property back
        // in response gets the new state. Both signals are sent even when nothing changed, which
        // lets a test send an unlock that no lock came before. The login manager must have been
        // started.
        lockedHint = locked;
        QDBusMessage changed = QDBusMessage::createSignal(
            kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << kSessionInterface << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection(logindName_).send(changed);
        QDBusConnection(logindName_)
            .send(QDBusMessage::createSignal(kSessionPath, kSessionInterface,
                                             locked ? QStringLiteral("Lock") : QStringLiteral("Unlock")));
    }
    void setSaverActive(bool active) {
        saverActive = active;
        // The service name also serves as the interface name of this signal.
        QDBusMessage changed = QDBusMessage::createSignal(ui::shell::SessionVisibility::kScreenSaverPath,
                                                          ui::shell::SessionVisibility::kScreenSaverService,
                                                          QStringLiteral("ActiveChanged"));
        changed << active;
        QDBusConnection(saverName_).send(changed);
    }

    QString introspect(const QString&) const override { return {}; }
    // Chooses by member name alone and ignores path and interface, so one handler serves the
    // manager, the session and the screen saver. Returning false tells Qt that the call was not
    // handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("GetSessionByPID")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            return true;
        }
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(
                QVariantMap{{QStringLiteral("LockedHint"), lockedHint}, {QStringLiteral("Active"), active}}));
            return true;
        }
        // Get takes an interface and a property name. Any property other than LockedHint is
        // answered with active, and the value is wrapped because Get returns a variant.
        if (message.member() == QLatin1String("Get") && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            const bool value = name == QLatin1String("LockedHint") ? lockedHint : active;
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if (message.member() == QLatin1String("GetActive")) {
            connection.send(message.createReply(saverActive));
            return true;
        }
        return false;
    }

    bool lockedHint = false;
    // Changing this sends no signal. A client learns of it only when it next reads the session.
    bool active = true;
    bool saverActive = false;

private:
    testsupport::PrivateBus bus_;
    QString logindName_;
    QString saverName_;
};

// ---- the stack

TEST(PanelStack, NewestFirstReplacedInPlaceAndUnknownIdsLeaveItAlone) {
    // Nothing is drawn, so this test sees the stack's order alone.
    PanelUnderTest t(false);
    NotificationPanel& panel = *t.panel;
    for (const char* id : {"A", "B", "C"}) panel.present(panelPrompt(QString::fromLatin1(id)));
    EXPECT_EQ(panel.presentedIDs(), (QStringList{"C", "B", "A"}));

    PanelNotification changed = panelPrompt(QStringLiteral("B"), QStringLiteral("Call detected"));
    // The id is already in the stack, so the card keeps its place at index 1 and only its content
    // changes.
    panel.present(changed);
    EXPECT_EQ(panel.presentedIDs(), (QStringList{"C", "B", "A"}));
    EXPECT_EQ(panel.stack().cards().at(1).title, "Call detected");

    // Attached after the earlier changes, so the count below belongs to the withdrawal of the
    // unknown id alone.
    QSignalSpy changes(&panel.stack(), &app::PanelStack::cardsChanged);
    panel.withdraw(QStringLiteral("nobody"));
    EXPECT_EQ(panel.presentedIDs(), (QStringList{"C", "B", "A"}));
    EXPECT_EQ(changes.count(), 1);  // drawn again all the same
    panel.withdraw(QStringLiteral("B"));
    EXPECT_EQ(panel.presentedIDs(), (QStringList{"C", "A"}));
}

TEST(PanelStack, ChimesOnlyForANewIdAndOnlyWhenDrawing) {
    PanelUnderTest drawing(true);
    drawing.panel->present(panelPrompt("A"));
    drawing.panel->present(panelPrompt("A", QStringLiteral("Call detected")));
    drawing.panel->present(panelPrompt("B"));
    // Three cards were presented under two ids: the second "A" replaces the first one silently.
    EXPECT_EQ(drawing.chimes, 2);

    PanelUnderTest silent(false);
    silent.panel->present(panelPrompt("A"));
    silent.settle();
    // The card is kept although it can't be shown, so it is still in the stack if drawing becomes
    // possible.
    EXPECT_EQ(silent.panel->presentedIDs(), QStringList{"A"});
    EXPECT_EQ(silent.chimes, 0);
    EXPECT_EQ(silent.panel->window(), nullptr);
}

// ---- the window

TEST(NotificationPanel, WindowSitsInTheCornerAndIsReused) {
    PanelUnderTest t(true);
    NotificationPanel& panel = *t.panel;
    panel.present(panelPrompt("A"));
    // present() only changes the stack; the window is first made when the event loop runs, which
    // is why settle() comes before each look at it.
    EXPECT_EQ(panel.window(), nullptr);  // drawn on the event loop
    t.settle();
    QWidget* window = panel.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect's right() and bottom() name the last pixel inside, so subtracting two of them gives
    // the plain gap: in an area 800 wide from 0, 799 - 783 is 16. The height has to follow the
    // column's size hint, whatever cards it holds.
    const auto checkCorner = [&] {
        const QRect frame = window->geometry();
        EXPECT_EQ(frame.width(), 320);
        EXPECT_EQ(area.right() - frame.right(), 16);
        EXPECT_EQ(area.bottom() - frame.bottom(), 16);
        EXPECT_EQ(frame.height(), panel.column()->sizeHint().height());
    };
    checkCorner();
    const int oneCard = window->height();

    // A second card of another height: taller, bottom edge where it was.
    PanelNotification wordy = panelPrompt("B");
    wordy.message = QStringLiteral("A much longer message that wraps onto a second and a third line in the card");
    // Counted from the virtual clock, so the time left does not shrink while the test runs.
    wordy.countdownTo = t.clock.now().addingSeconds(42);
    panel.present(wordy);
    t.settle();
    checkCorner();
    // Twice the first height counts the window's padding twice, so the second card must be clearly
    // taller than the first for this to hold.
    EXPECT_GT(window->height(), 2 * oneCard);
    // Oldest on top, newest at the bottom.
    ASSERT_EQ(panel.column()->cards().size(), 2);
    // The column runs opposite to presentedIDs(), which lists the newest first.
    EXPECT_EQ(panel.column()->cards().at(0)->notification().id, "A");
    EXPECT_EQ(panel.column()->cards().at(1)->notification().id, "B");

    panel.withdraw("A");
    panel.withdraw("B");
    t.settle();
    EXPECT_TRUE(panel.column()->cards().isEmpty());
    // Gone once the cards have left.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }));
    panel.present(panelPrompt("C"));
    t.settle();
    // The same pointer shows that the window was only hidden and is shown again, not built anew.
    EXPECT_EQ(panel.window(), window);
    EXPECT_TRUE(window->isVisible());
    checkCorner();
}

TEST(NotificationPanel, WithoutACompositorTheWindowIsCutToTheCards) {
    PanelUnderTest t(true);
    t.panel->present(panelPrompt("A"));
    t.settle();
    QWidget* window = t.panel->window();
    ASSERT_NE(window, nullptr);
    const QRegion mask = window->mask();
    // In Qt an empty mask means that the window isn't cut at all, so the points below would prove
    // nothing.
    ASSERT_FALSE(mask.isEmpty());
    const QRect card = t.panel->column()->cards().at(0)->geometry();
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));    // the padding
    EXPECT_FALSE(mask.contains(card.topLeft()));  // the rounded corner
    EXPECT_TRUE(mask.contains(card.center()));
}

TEST(NotificationPanel, OneClickAnswersAndTheCardIsGoneInsideTheCallback) {
    PanelUnderTest t(true);
    NotificationPanel& panel = *t.panel;
    QStringList seenInside;
    std::vector<Answer> answers;
    panel.onAnswer = [&](const PanelNotification& n, Answer a) {
        // Reads the stack from inside the callback: the answered card has already been taken out,
        // so code that runs on an answer finds only the others.
        seenInside = panel.presentedIDs();
        answers.push_back(a);
        EXPECT_EQ(n.id, "A");
    };
    panel.present(panelPrompt("B"));
    panel.present(panelPrompt("A"));
    t.settle();
    ui::shell::PromptCard* card = panel.column()->card("A");
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->actionButtons().at(0), Qt::LeftButton);
    // The column follows the stack on the event loop, so the card's widget is still there for this
    // click. The answer must be given once per card, not once per click.
    QTest::mouseClick(card->actionButtons().at(0), Qt::LeftButton);  // a second click before it goes
    EXPECT_EQ(answers, std::vector<Answer>{Answer::accept});
    EXPECT_EQ(seenInside, QStringList{"B"});
    t.settle();
    EXPECT_EQ(panel.column()->card("A"), nullptr);
}

// ---- when the panel can draw

TEST(NotificationPanelVisibility, LockAndUnlockRaiseOneBecameVisible) {
    StandInSessionServices services;
    ASSERT_TRUE(services.startLogind());
    ASSERT_TRUE(services.startScreenSaver());
    PanelUnderTest t(true, services.client(), services.client());
    NotificationPanel& panel = *t.panel;
    int became = 0;
    panel.onBecameVisible = [&] { ++became; };
    // The path is filled in once GetSessionByPID has been answered.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.session().sessionPath().isEmpty(); }));
    QTest::qWait(100);  // the session's first reading
    EXPECT_TRUE(panel.visibility().canDraw());

    panel.present(panelPrompt("A"));
    t.settle();
    ASSERT_TRUE(panel.window()->isVisible());

    // The screen saver alone is enough to count as locked.
    services.setSaverActive(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return panel.visibility().screenLocked; }));
    EXPECT_FALSE(panel.window()->isVisible());  // no meeting titles over a locked screen

    // Starts here so that only lines from the lock and unlock below are counted.
    testsupport::LogLines log;
    services.setLockedHint(true);  // PropertiesChanged and Lock
    QTest::qWait(200);
    services.setSaverActive(false);
    QTest::qWait(200);
    // The screen counts as locked while either source says so, so it takes both to open it again.
    EXPECT_TRUE(panel.visibility().screenLocked);  // the session is still locked
    EXPECT_EQ(became, 0);
    services.setLockedHint(false);  // PropertiesChanged and Unlock
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.visibility().screenLocked; }));
    QTest::qWait(200);
    // The unlock arrived as two signals, yet the callback may run only once for one change from
    // locked to open.
    EXPECT_EQ(became, 1);
    EXPECT_EQ(log.count("Notify", "panel can draw again — re-presenting anything that fell back"), 1);
    t.settle();
    // The card presented before the lock comes back without being presented again.
    EXPECT_TRUE(panel.window()->isVisible());

    // An unlock with no lock before it changes nothing.
    services.setLockedHint(false);
    // With both sources already open these signals change no state, so the count stays at 1.
    services.setSaverActive(false);
    QTest::qWait(200);
    EXPECT_EQ(became, 1);

    // Another session in front: not on console.
    services.active = false;
    services.setLockedHint(false);  // the Unlock signal makes the panel read the session again
    ASSERT_TRUE(testsupport::waitUntil([&] { return !panel.visibility().onConsole; }));
    EXPECT_FALSE(panel.visibility().canDraw());
}

TEST(NotificationPanelVisibility, MissingServicesCountAsUnlockedAndOnConsole) {
    PanelUnderTest t(false);
    QTest::qWait(100);  // the questions nobody answers
    const app::PanelVisibility v = t.panel->visibility();
    // Each question without an answer falls on the side that lets the panel draw, so a desktop
    // without these services still gets its cards.
    EXPECT_FALSE(v.screenLocked);
    EXPECT_TRUE(v.onConsole);
    EXPECT_TRUE(v.hasScreen);
    EXPECT_TRUE(v.displaySupportsPanel);
    EXPECT_TRUE(t.panel->session().sessionPath().isEmpty());
}

TEST(NotificationPanelVisibility, TheOffscreenScreenIsSeenByNobody) {
    // Built by hand because PanelUnderTest sets offscreenCounts, which is the very option that has
    // to stay off here.
    NotificationPanel::Options options;
    options.drawsOnScreen = false;
    options.systemBus = quietBus();
    options.sessionBus = quietBus();
    NotificationPanel panel(std::move(options));
    EXPECT_FALSE(panel.visibility().hasScreen);
    EXPECT_FALSE(panel.visibility().canDraw());
}

// ---- the router over the real panel and the fake notification server

struct NotificationPanelRouting : ::testing::Test {
    StandInSessionServices services;
    fakes::FakeNotificationServer server;
    std::unique_ptr<PanelUnderTest> t;
    std::unique_ptr<app::NotificationRouter> router;
    QStringList calls;

    void SetUp() override {
        ASSERT_TRUE(services.startLogind());
        ASSERT_TRUE(server.start());
        // Only the login manager is reachable. The session bus is quiet, so in these tests the
        // lock state comes from the session alone.
        t = std::make_unique<PanelUnderTest>(true, services.client(), quietBus());
        // Connection names are shared by the whole process, so each test takes a new number.
        static int serial = 0;
        router = std::make_unique<app::NotificationRouter>(
            server.clientConnection(QStringLiteral("panel-routing-client-%1").arg(++serial)));
        // lock() works through this session's signals, so the panel must know its session before a
        // test begins.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !t->panel->session().sessionPath().isEmpty(); }));
        router->attachPanel(t->panel.get());
        recordRouterCalls(*router, calls);
    }
    // The router has a raw pointer to the panel and reports into calls. Members are destroyed in
    // reverse order, calls first, so the router is ended here while both still exist.
    void TearDown() override { router.reset(); }

    void lock(bool locked) {
        services.setLockedHint(locked);
        // Signals arrive through the event loop, so this waits until the panel has seen the change
        // and the next post() is routed by it.
        ASSERT_TRUE(testsupport::waitUntil([&] { return t->panel->visibility().screenLocked == locked; }));
    }
};

TEST_F(NotificationPanelRouting, LockedPromptsFallBackAndMoveToThePanelOnUnlock) {
    lock(true);
    testsupport::LogLines log;
    router->post(panelPrompt("us.zoom.xos"));
    ASSERT_TRUE(server.waitForNotifies(1));
    EXPECT_EQ(log.count("Notify", "detection → banner (us.zoom.xos) — nothing shown — panel: screen locked; banner: "
                                  "banner available"),
              1);

    // No server as well: nowhere, an error and the reason.
    router->setNativeDelivery(app::NotificationDelivery::unavailable);
    router->post(panelPrompt("com.microsoft.teams"));
    const QString reason = "nothing shown — panel: screen locked; banner: no notification service, so no banners";
    EXPECT_EQ(log.count("Notify", "detection: " + reason), 1);
    EXPECT_EQ(calls, QStringList{"failure " + reason});
    EXPECT_TRUE(t->panel->presentedIDs().isEmpty());

    lock(false);
    // Both prompts arrive, including the one that was shown nowhere, so the router must have kept
    // it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return t->panel->presentedIDs().size() == 2; }));
    ASSERT_TRUE(server.waitForCloses(1));
    // Only the first prompt had a banner. Its close must carry the id the server gave it, or the
    // user would see the prompt twice.
    EXPECT_EQ(server.closes().first(), server.notifies().front().id);
    t->settle();
    ASSERT_NE(t->panel->window(), nullptr);
    EXPECT_TRUE(t->panel->window()->isVisible());
}

TEST_F(NotificationPanelRouting, AnswersResolvingAndDevicePrompts) {
    router->post(panelPrompt("us.zoom.xos"));
    t->settle();
    ui::shell::PromptCard* card = t->panel->column()->card("us.zoom.xos");
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->bodyButton(), Qt::LeftButton);
    // Calls the handler directly, as if a second answer for the same prompt came in. The prompt
    // was settled by the click, so nothing more is recorded.
    t->panel->onAnswer(panelPrompt("us.zoom.xos"), Answer::accept);  // the same answer again
    EXPECT_EQ(calls, QStringList{"activate us.zoom.xos"});

    router->resolve(QStringLiteral("nobody"), QStringLiteral("gone"));
    // Resolving an id that isn't open does nothing and reports nothing.
    EXPECT_EQ(calls.size(), 1);

    PanelNotification device = panelPrompt(PanelNotification::kSyncDevicePrefix + "D1");
    device.kind = PromptKind::syncDevice;
    PanelNotification other = panelPrompt(PanelNotification::kSyncDevicePrefix + "D2");
    other.kind = PromptKind::syncDevice;
    router->post(device);
    router->post(other);
    router->post(panelPrompt("com.microsoft.teams"));
    // The second argument lists the ids to keep. Of the two device prompts D2 goes and D1 stays;
    // the third prompt is of another kind and isn't touched, and being the newest it is listed
    // first.
    router->resolveAll(PromptKind::syncDevice, {device.id}, QStringLiteral("the request was answered elsewhere"));
    EXPECT_EQ(t->panel->presentedIDs(), (QStringList{"com.microsoft.teams", device.id}));
}

}  // namespace
