// Two computers of one account take each other into sync through their
// settings pages alone: the first turns sync on, the second asks to join,
// the first lets it in from its devices sheet after comparing fingerprints,
// the second confirms the first's fingerprint, and "Sync now" runs one pass.
// Two real state objects, each with its real coordinator, over one loopback
// sync server.
#include "SyncSettingsTestBed.h"
#include "support/PrintQString.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SyncCard.h"
#include "ui/settings/SyncDevicesView.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

const QString kFirstComputer = QStringLiteral("DEVICE-A");
const QString kSecondComputer = QStringLiteral("DEVICE-B");

// One computer: its state object with its page on show.
struct Computer : uitest::SyncSettingsTestBed {
    Computer(fakes::FakeSyncServer& server, const QString& deviceId) {
        useSync(server, deviceId);
        start({}, true);
        open().show();
    }
    QString statusTitle() const {
        ui::settings::SettingsRow* row = view->sync()->syncCard()->statusRow();
        return row ? row->title() : QString();
    }
    // The coordinator checks again on its clock: move it on until `done`.
    bool becomes(const std::function<bool()>& done) {
        for (int i = 0; i < 12; ++i) {
            if (waitUntil(done, 2500)) return true;
            clock.advance(5000);
        }
        return done();
    }
    bool reads(const QString& title) {
        return becomes([&] { return statusTitle() == title; });
    }
    QPushButton* shown(const QString& name, QWidget* within = nullptr) const {
        QWidget* root = within ? within : view.get();
        for (QPushButton* b : root->findChildren<QPushButton*>())
            if (b->accessibleName() == name && b->isVisibleTo(root)) return b;
        return nullptr;
    }
};

struct SyncCardTwoComputers : ::testing::Test {
    fakes::FakeSyncServer server;
    // The pulls one computer made.
    int passesOf(const QString& deviceId) {
        int n = 0;
        for (const fakes::RecordedRequest& r : server.http().requests("GET", "/sync/records"))
            if (r.header("X-Device-Id") == deviceId.toUtf8()) ++n;
        return n;
    }
};

TEST_F(SyncCardTwoComputers, TakeEachOtherIntoSyncThroughTheirCards) {
    Computer a(server, kFirstComputer);
    ASSERT_TRUE(a.reads("Sync isn't set up"));
    a.shown("Enable sync")->click();
    ASSERT_TRUE(a.reads("Notes are synced"));

    Computer b(server, kSecondComputer);
    ASSERT_TRUE(b.reads("Sync this computer's notes too?"));
    b.shown("Enable sync")->click();
    ASSERT_TRUE(b.reads("Syncing shortly…"));

    ASSERT_TRUE(a.becomes([&] {
        return a.view->sync()->syncCard()->lines().contains("1 device is waiting for you to let it in.");
    })) << a.view->sync()->syncCard()->lines().join(" | ").toStdString();

    // A lets B in from its devices sheet.
    QPushButton* manage = nullptr;
    for (QPushButton* p : a.view->findChildren<QPushButton*>())
        if (p->accessibleName() == "Manage" && p->accessibleDescription() == "Devices") manage = p;
    ASSERT_TRUE(manage);
    manage->click();
    auto* sheet = qobject_cast<ui::settings::SyncDevicesView*>(a.view->sync()->syncSheet());
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return a.shown("Approve", sheet) != nullptr; }, 30000));
    a.shown("Approve", sheet)->click();
    // Both fingerprints before "Allow": B's as B's card shows it, and A's own.
    const QString bPrint = b.view->sync()->syncCard()->model().keyFingerprint;
    ASSERT_FALSE(bPrint.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return a.shown("Allow", sheet) != nullptr; }, 30000));
    const auto comparison = [&] {
        for (QLabel* l : sheet->findChildren<QLabel*>())
            if (l->accessibleName() == "Compare fingerprints") return l->text();
        return QString();
    };
    EXPECT_TRUE(comparison().contains(bPrint)) << comparison().toStdString();
    a.shown("Allow", sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->working().isEmpty() && !a.shown("Allow", sheet); }, 30000));
    EXPECT_FALSE(sheet->error()) << sheet->error().value_or(QString()).toStdString();

    // B shows A's fingerprint and takes the key only once the user says it matches.
    ASSERT_TRUE(b.reads("Compare fingerprints"));
    EXPECT_FALSE(b.view->sync()->syncCard()->model().enrolled);
    EXPECT_TRUE(
        b.view->sync()->syncCard()->lines().join(' ').contains(b.view->sync()->syncCard()->model().wait.fingerprint));
    b.shown("They match")->click();
    ASSERT_TRUE(b.reads("Notes are synced"));
    EXPECT_TRUE(b.view->sync()->syncCard()->lines().contains("Devices"));

    // A's "Sync now": one pass at the server.
    sheet->reject();
    ASSERT_TRUE(a.reads("Notes are synced"));
    const int before = passesOf(kFirstComputer);
    QPushButton* syncNow = a.shown("Sync now");
    ASSERT_TRUE(syncNow);
    syncNow->click();
    ASSERT_TRUE(waitUntil([&] { return !a.view->sync()->syncCard()->model().busy.syncNow; }, 30000));
    EXPECT_EQ(a.statusTitle(), "Notes are synced");
    EXPECT_EQ(passesOf(kFirstComputer), before + 1);
}

}  // namespace
