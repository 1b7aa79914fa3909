#pragma once
// The Sync card of the settings page: where this computer stands in the
// encrypted sync of the notes, with exactly the next step (turn sync on, let
// another device in, ask for access, recover with the passphrase, ask again
// after removal, sync now) and, once enrolled, the way to the devices and
// recovery sheets. The card draws a plain value (SyncCardModel) and hands
// every press to the page through its actions; it keeps nothing itself.
#include "app/notifications/NotificationDelivery.h"
#include "core/Date.h"
#include "sync/SyncTypes.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace core {
class Clock;
}
namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class Footnote;
class SettingsButton;
class SettingsRow;
class SettingsSection;

struct SyncCardModel {
    // The sync coordinator's status, case for case.
    enum class Status { upToDate, retrying, off, pendingEnrollment, awaitingApproval, syncing, revoked };

    Status status = Status::off;
    core::Date checkedAt;  // upToDate: when the last pass finished
    QString retryMessage;  // retrying: why
    bool enrolled = false;
    bool askedForAccess = false;         // the coordinator's: an access request of this computer stands
    bool hasAskedForSyncAccess = false;  // the state object's: "Enable sync" asked the other devices
    int unreadableRecords = 0;           // records the last pull could not read
    int pendingDevices = 0;              // devices waiting to be let in
    bool canApproveSyncRequests = false;
    app::NotificationDelivery delivery = app::NotificationDelivery::ok;
    std::optional<QString> syncOfferError;
    std::optional<QString> wantsSyncDevice;  // another device that asked to sync
    std::optional<QString> enableError;
    std::optional<QString> rerequestError;
    QString deviceId;        // this computer's identifier
    QString keyFingerprint;  // this computer's key, as the devices sheet shows it
    // awaitingApproval: why, when it is a question for the user (a key to
    // check, a reset elsewhere, a key refused).
    syncing::SyncWait wait;
    QString approverLabel;  // confirmApprover: the sending device as "your other computer"

    // Actions under way: each one's button gives way to a spinner.
    struct Busy {
        bool syncNow = false;
        bool turnOn = false;
        bool createVault = false;
        bool requestAccess = false;
        bool requestAccessAgain = false;
        bool answerApprover = false;
        bool setUpAgain = false;
    };
    Busy busy;
};

// The waiting-devices note; none without waiting devices or the right to let them in.
std::optional<QString> pendingApprovalNote(int pendingDevices, bool canApproveSyncRequests);
// The pulls' unreadable records, for the up-to-date and retrying states.
std::optional<QString> unreadableRecordsLine(int count);

class SyncCard final : public QObject {
    Q_OBJECT
public:
    // What the buttons ask of the page. The page marks the action busy (and
    // draws the card again) before the call returns; the card disables the
    // pressed button at once meanwhile.
    struct Actions {
        std::function<void()> syncNow;               // "Sync now"
        std::function<void(const QString&)> turnOn;  // "Turn on", for the asking device
        std::function<void()> createVault;           // "Enable sync", sync not set up
        std::function<void()> requestAccess;         // "Enable sync", awaiting approval
        std::function<void()> requestAccessAgain;    // "Request access again"
        std::function<void()> showRecover;           // "Use a recovery passphrase instead"
        std::function<void()> showDevices;           // "Manage" on Devices
        std::function<void()> showRecoverySettings;  // "Manage" on Recovery passphrase
        std::function<void()> approverMatches;       // "They match"
        std::function<void()> approverDiffers;       // "They don't match"
        std::function<void()> setUpAgain;            // "Set up again"
    };

    // Fills `section`'s card; the card lives as long as the section.
    SyncCard(SettingsSection& section, core::Clock& clock, Actions actions);

    // Draws `model`; the last-check time is taken against the clock's present.
    void show(SyncCardModel model);
    const SyncCardModel& model() const { return model_; }

    // ---- the parts, for tests and the screens
    // The status row on show.
    SettingsRow* statusRow() const;
    // Every row, footnote and link on show, top to bottom, as text: a row as
    // its title, a footnote as its text, a button as its label.
    QStringList lines() const;

private:
    struct ActionButton {
        SettingsButton* button = nullptr;
        ui::common::BusyIndicator* spinner = nullptr;
    };
    SettingsRow* statusRowWith(const QString& symbol, const QString& title, const QString& description,
                               QWidget* control);
    // A button that disables itself when pressed; an action button adds the
    // spinner it gives way to.
    SettingsButton* pressButton(const QString& label, bool prominent, std::function<void()> press);
    ActionButton actionButton(const QString& label, bool prominent, std::function<void()> press);
    static void setBusy(const ActionButton& action, bool busy);

    SettingsSection& section_;
    core::Clock& clock_;
    Actions actions_;
    SyncCardModel model_;

    SettingsRow* upToDate_ = nullptr;
    ActionButton syncNow_;
    SettingsRow* retrying_ = nullptr;
    SettingsRow* syncing_ = nullptr;
    SettingsRow* turnOnRow_ = nullptr;
    ActionButton turnOn_;
    SettingsRow* notSetUp_ = nullptr;
    ActionButton createVault_;
    SettingsRow* askToJoin_ = nullptr;
    ActionButton requestAccess_;
    SettingsRow* joining_ = nullptr;
    SettingsRow* removed_ = nullptr;
    ActionButton requestAgain_;
    SettingsRow* checkApprover_ = nullptr;
    ActionButton approverMatches_;
    SettingsButton* approverDiffers_ = nullptr;  // gives way to the spinner of "They match"
    Footnote* approverPrints_ = nullptr;
    SettingsRow* keyRefused_ = nullptr;
    SettingsRow* resetElsewhere_ = nullptr;
    ActionButton setUpAgain_;
    Footnote* unreadable_ = nullptr;
    Footnote* device_ = nullptr;
    Footnote* enableError_ = nullptr;
    Footnote* checking_ = nullptr;
    QWidget* recoverLink_ = nullptr;
    Footnote* rerequestError_ = nullptr;
    QWidget* devicesDivider_ = nullptr;
    SettingsRow* devices_ = nullptr;
    Footnote* waiting_ = nullptr;
    Footnote* delivery_ = nullptr;
    QWidget* recoveryDivider_ = nullptr;
    SettingsRow* recovery_ = nullptr;
    Footnote* offerError_ = nullptr;
};

}  // namespace ui::settings
