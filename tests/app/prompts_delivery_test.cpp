// Whether prompts can reach the user: the state object asks the desktop's
// notification service (the stand-in server on the test bus) and records the
// outcome once.
#include "app/notifications/NotificationDelivery.h"
#include "app/notifications/NotificationRouter.h"
#include "fakes/FakeNotificationServer.h"
#include "support/AppStateTestSupport.h"

#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

using app::AppState;
using app::NotificationDelivery;

namespace {

// Asks a state object's prompts to check notification delivery, on a bus with a server or on one
// without, and compares the outcome with the native delivery, the diagnostic lines and the change
// signal. make() picks the bus, refresh() runs one check, and unavailableLines() shows whether the
// failure was reported again. The tests build the state object first and attach spies and panels
// before the refresh, so that what they count comes from that check.
struct DeliveryTest : ::testing::Test, apptest::AppStateTestBed {
    // Shared by the fixtures, so each one gets its own connection name (delivery-client-1, then
    // delivery-client-2). Qt hands back the existing connection when a name is used again.
    inline static int serial = 0;
    QString clientName = QStringLiteral("delivery-client-%1").arg(++serial);

    // Qt keeps a named connection registered until it is disconnected by that name.
    ~DeliveryTest() override { QDBusConnection::disconnectFromBus(clientName); }

    // On the fake server's bus, or on the test session's, where no server is.
    std::unique_ptr<AppState> make(const fakes::FakeNotificationServer* server = nullptr) {
        AppState::Dependencies d = dependencies();
        d.notificationBus = server ? server->clientConnection(clientName)
                                   : QDBusConnection::connectToBus(QDBusConnection::SessionBus, clientName);
        return build(std::move(d));
    }
    static void refresh(AppState& state) { testsupport::runTask(state.prompts().refreshNotificationDelivery()); }
    // Counts the entries equal to the whole diagnostic, so a failure reported twice gives 2.
    static int unavailableLines(const AppState& state) {
        return int(state.live().pendingDiagnostics().count(app::kNotificationsUnavailableDiagnostic));
    }
};

TEST_F(DeliveryTest, WithoutANotificationServiceDeliveryIsUnavailableAndSaidOnce) {
    auto state = make();
    QSignalSpy changed(&state->prompts(), &app::Prompts::notificationDeliveryChanged);
    refresh(*state);
    EXPECT_EQ(state->prompts().notificationDelivery(), NotificationDelivery::unavailable);
    EXPECT_EQ(state->prompts().notifications().nativeDelivery(), NotificationDelivery::unavailable);
    EXPECT_EQ(unavailableLines(*state), 1);
    EXPECT_EQ(changed.count(), 1);

    // The outcome is the same as before, so neither a second line nor a second signal may follow.
    refresh(*state);
    EXPECT_EQ(unavailableLines(*state), 1);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DeliveryTest, WithTheServiceDeliveryIsOkAndNothingIsSaid) {
    // Declared before the state object, so it is destroyed after it.
    fakes::FakeNotificationServer server;
    ASSERT_TRUE(server.start());
    auto state = make(&server);
    QSignalSpy changed(&state->prompts(), &app::Prompts::notificationDeliveryChanged);
    refresh(*state);
    refresh(*state);
    EXPECT_EQ(state->prompts().notificationDelivery(), NotificationDelivery::ok);
    EXPECT_EQ(state->prompts().notifications().nativeDelivery(), NotificationDelivery::ok);
    EXPECT_TRUE(state->prompts().notificationsEverAsked());
    EXPECT_TRUE(state->live().pendingDiagnostics().isEmpty());
    EXPECT_EQ(changed.count(), 0);

    // The service going away later is noticed by the next refresh.
    server.unregister();
    refresh(*state);
    EXPECT_EQ(state->prompts().notificationDelivery(), NotificationDelivery::unavailable);
    EXPECT_EQ(unavailableLines(*state), 1);
}

// A card panel as the shell attaches it: drawing unless the screen is locked.
class DeliveryPanel final : public app::PanelPresenting {
public:
    // Reads the field at each call, so a test can lock the screen between two refreshes.
    app::PanelVisibility visibility() const override { return seen; }
    void present(const app::PanelNotification&) override {}
    void withdraw(const QString&) override {}
    QStringList presentedIDs() const override { return {}; }
    app::PanelVisibility seen;
};

TEST_F(DeliveryTest, AnAttachedPanelThatDrawsIsTheOnlySurfaceWithoutAService) {
    auto state = make();
    DeliveryPanel panel;
    state->prompts().notifications().attachPanel(&panel);
    // The combined outcome counts the panel, while the native one still reports the absent
    // service.
    refresh(*state);
    EXPECT_EQ(state->prompts().notificationDelivery(), NotificationDelivery::panelOnly);
    EXPECT_EQ(state->prompts().notifications().nativeDelivery(), NotificationDelivery::unavailable);

    panel.seen.screenLocked = true;
    refresh(*state);
    EXPECT_EQ(state->prompts().notificationDelivery(), NotificationDelivery::unavailable);
    // The router was given a plain pointer, and the panel, declared after the state object, is
    // destroyed before it.
    state->prompts().notifications().attachPanel(nullptr);
}

}  // namespace
