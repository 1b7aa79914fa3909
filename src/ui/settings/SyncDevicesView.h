#pragma once
// The sheet that lists the account's devices for encrypted sync, says which
// can read the notes, and approves one that asks or removes one that has
// access (two taps each). It calls no service: the settings page hands it the
// list and one action per operation. Each row shows the device's key
// fingerprint under its identifier; "Approve" first shows that fingerprint
// beside this computer's and asks for "Allow", so the user compares them with
// what the asking device shows before handing over the vault key.
#include "core/Clock.h"
#include "sync/SyncTypes.h"

#include <QDialog>
#include <QSet>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace ui::settings {

class SettingsButton;

class SyncDevicesView final : public QDialog {
    Q_OBJECT
public:
    struct Actions {
        // With the fingerprint the user compared; may throw.
        std::function<QCoro::Task<>(QString deviceId, QString fingerprint)> onApprove;
        std::function<QCoro::Task<>(QString deviceId)> onRemove;  // may throw
        std::function<QCoro::Task<>()> onRefresh;                 // the page then passes the new list
        std::function<void()> onDismiss;
        // The device's key fingerprint as the asking device shows it; empty when unknown.
        std::function<QString(const syncing::DeviceInfo&)> fingerprint;
    };

    SyncDevicesView(std::vector<syncing::DeviceInfo> devices, Actions actions, core::Clock& clock,
                    QWidget* parent = nullptr);

    void setDevices(std::vector<syncing::DeviceInfo> devices);
    // This computer's fingerprint, shown beside the asking device's before "Allow".
    void setOwnFingerprint(QString fingerprint);

    static QString icon(const syncing::DeviceInfo& device);
    static QString title(const syncing::DeviceInfo& device);
    // `now` for the "Last seen" phrase.
    static QString subtitle(const syncing::DeviceInfo& device, core::Date now);

    // Runs one device's operation: its row works until it ends, a failure is shown, the list reloads.
    void run(const QString& deviceId, std::function<QCoro::Task<>()> operation);
    void removeTapped(const QString& deviceId);
    // "Approve": shows both fingerprints with "Allow" and "Cancel".
    void approveTapped(const QString& deviceId);
    void allowTapped(const QString& deviceId);
    void cancelApproval();

    const QSet<QString>& working() const { return working_; }
    const std::optional<QString>& confirmingRemoval() const { return confirmingRemoval_; }
    const std::optional<QString>& confirmingApproval() const { return confirmingApproval_; }
    const std::optional<QString>& error() const { return error_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    friend struct SyncDevicesTasks;
    void operationEnded(const QString& deviceId, const std::optional<QString>& failure);
    void rebuildRows();
    QWidget* makeRow(const syncing::DeviceInfo& device);

    std::vector<syncing::DeviceInfo> devices_;
    Actions actions_;
    core::Clock& clock_;
    QLabel* empty_;
    QVBoxLayout* rows_;
    QLabel* errorLine_;
    QSet<QString> working_;
    std::optional<QString> confirmingRemoval_;
    std::optional<QString> confirmingApproval_;
    QString ownFingerprint_;
    std::optional<QString> error_;
};

}  // namespace ui::settings
