#pragma once
// The sheet in which this computer unlocks the synced notes with the
// account's recovery passphrase, when no other device is left to approve it.
// It calls no service: the settings page hands it the recovery and the
// cancel. The passphrase is masked, never logged and never kept beyond the
// field.
#include <QDialog>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class SyncRecoverView final : public QDialog {
    Q_OBJECT
public:
    // Unlocks the vault with the passphrase as typed; throws to fail.
    using Recover = std::function<QCoro::Task<>(QString passphrase)>;

    SyncRecoverView(Recover onRecover, std::function<void()> onCancel, QWidget* parent = nullptr);

    // Starts an attempt when none runs and the field is not empty.
    void recover();
    bool canRecover() const;
    bool isWorking() const { return working_; }
    const std::optional<QString>& error() const { return error_; }

    QLineEdit* field() const { return field_; }
    QPushButton* unlockButton() const { return unlock_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend struct SyncRecoverTasks;
    void attemptFailed(const QString& description);
    void refresh();
    void applyLook();

    Recover onRecover_;
    std::function<void()> onCancel_;
    QLineEdit* field_;
    QLabel* errorLine_;
    ui::common::BusyIndicator* spinner_;
    QPushButton* unlock_;
    QPushButton* cancel_;
    bool working_ = false;
    std::optional<QString> error_;
};

}  // namespace ui::settings
