#pragma once
// The sheet that adds, changes or removes the sync vault's recovery
// passphrase, and deletes the whole vault ("Reset sync", two taps). It calls
// no service: the settings page hands it whether a passphrase is set and one
// action per operation. One operation runs at a time; both fields are emptied
// after each, and the passphrase is never logged or kept elsewhere.
#include <QDialog>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class SettingsButton;

class SyncRecoverySettingsView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinimumCharacters = 12;  // user-perceived characters

    struct Actions {
        std::function<QCoro::Task<>(QString passphrase)> onAdd;     // may throw
        std::function<QCoro::Task<>(QString passphrase)> onChange;  // may throw
        std::function<QCoro::Task<>()> onRemove;                    // may throw
        std::function<QCoro::Task<>()> onReset;                     // may throw
        std::function<QCoro::Task<>()> onRecheck;
        std::function<void()> onDismiss;
    };

    SyncRecoverySettingsView(std::optional<bool> configured, Actions actions, QWidget* parent = nullptr);

    // The page's knowledge: none while unknown.
    void setConfigured(std::optional<bool> configured);
    bool canSetPassphrase() const;
    bool isWorking() const { return working_; }
    bool isConfirmingReset() const { return confirmingReset_; }
    const std::optional<QString>& error() const { return error_; }
    bool showsMismatch() const;

    QLineEdit* passphraseField() const { return passphrase_; }
    QLineEdit* confirmationField() const { return confirmation_; }
    QPushButton* addButton() const;
    QPushButton* changeButton() const;
    QPushButton* removeButton() const;
    QPushButton* resetButton() const;
    QPushButton* checkAgainButton() const;
    QPushButton* doneButton() const;

    // Runs one operation: working until it ends, its failure shown, the fields emptied.
    void run(std::function<QCoro::Task<>()> operation);
    // The reset button: the first tap arms it, the second resets.
    void resetTapped();

protected:
    void changeEvent(QEvent* event) override;

private:
    friend struct SyncRecoverySettingsTasks;
    void operationEnded(const std::optional<QString>& failure);
    void refresh();

    std::optional<bool> configured_;
    Actions actions_;
    QWidget* checking_;
    QWidget* editing_;
    QLabel* editingLead_;
    QLineEdit* passphrase_;
    QLineEdit* confirmation_;
    QLabel* mismatch_;
    SettingsButton* add_;
    SettingsButton* change_;
    QWidget* removing_;
    SettingsButton* remove_;
    SettingsButton* checkAgain_;
    SettingsButton* reset_;
    QLabel* errorLine_;
    ui::common::BusyIndicator* spinner_;
    SettingsButton* done_;
    bool working_ = false;
    bool confirmingReset_ = false;
    std::optional<QString> error_;
};

}  // namespace ui::settings
