#pragma once
// "Connect an AI agent": a window-modal dialog in which the user types the
// pairing code an agent's browser page shows, reviews who asks for what, and
// approves or denies it. It holds no pairing logic: it shows the coordinator's
// `approval` and `approvalError` and calls check, decide and reset. Hiding it
// for any reason resets the flow, so the next showing starts empty.
#include "agents/AgentConnectionsCoordinator.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace core {
class Clock;
}

namespace ui::common {
class BusyIndicator;
}

namespace ui::agents {

class SymbolLabel;

class AgentApprovalView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;

    struct Inputs {
        // Why this computer cannot upload meetings for agents; disables the
        // code entry while present.
        std::optional<QString> blockedBySync;
        // Whether the mirror of meetings for agents is on.
        bool mirrorEnabled = true;
        // Runs once the dialog has hidden itself (Cancel, Done, Escape, the
        // window's close button); the presenter may free it with deleteLater.
        std::function<void()> onDismiss;
    };

    AgentApprovalView(::agents::AgentConnectionsCoordinator& connections, Inputs inputs, core::Clock& clock,
                      QWidget* parent = nullptr);
    ~AgentApprovalView() override;

    // The presenter's inputs as they change.
    void setBlockedBySync(std::optional<QString> reason);
    void setMirrorEnabled(bool enabled);

    // Looks the typed code up when it is whole and nothing blocks.
    void submit();

    // "in 9 minutes", "2 hours ago": `at` against `now`, in English with
    // whole unit names.
    static QString relativePhrase(core::Date at, core::Date now);

    // The parts, for tests and the screenshots.
    QLineEdit* codeField() const { return field_; }
    QWidget* codeEntryPage() const { return entryPage_; }
    QWidget* consentPage() const { return consentPage_; }
    QWidget* finishedPage() const { return finishedPage_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* consentTitle() const { return consentTitle_; }
    QLabel* consentSubtitle() const { return consentSubtitle_; }
    QLabel* expiryLabel() const { return expiry_; }
    QLabel* finishedTitle() const { return finishedTitle_; }
    QLabel* finishedBody() const { return finishedBody_; }
    SymbolLabel* finishedSymbol() const { return finishedSymbol_; }
    QWidget* permissionBox() const { return permissions_; }
    QWidget* cautionBox() const { return caution_; }
    // The permission rows' symbols and texts, in order.
    QList<SymbolLabel*> permissionSymbols() const;
    QList<QLabel*> permissionTexts() const;
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* continueButton() const { return continue_; }
    QWidget* checkingIndicator() const;
    QPushButton* denyButton() const { return deny_; }
    QPushButton* approveButton() const { return approve_; }
    QWidget* decidingIndicator() const;
    QPushButton* doneButton() const { return done_; }

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildCodeEntry(QVBoxLayout* column);
    void buildConsent(QVBoxLayout* column);
    void buildFinished(QVBoxLayout* column);
    void onCodeEdited(const QString& text);
    void refresh();
    void showRequest(const ::agents::PendingApproval& request);
    void fitHeight();
    void applyLook();
    void decide(bool approve);

    QPointer<::agents::AgentConnectionsCoordinator> connections_;
    Inputs inputs_;
    core::Clock* clock_;
    std::optional<::agents::PendingApproval> shownRequest_;

    QWidget* entryPage_;
    QLabel* entryTitle_;
    QLabel* entrySubtitle_;
    QLineEdit* field_;
    QLabel* warning_;
    QPushButton* cancel_;
    ui::common::BusyIndicator* checking_;
    QPushButton* continue_;

    QWidget* consentPage_;
    QLabel* consentTitle_;
    QLabel* consentSubtitle_;
    QWidget* permissions_;
    QVBoxLayout* permissionRows_;
    QWidget* caution_;
    SymbolLabel* cautionSymbol_;
    QLabel* cautionTitle_;
    QLabel* cautionBody_;
    QLabel* expiry_;
    ui::common::BusyIndicator* deciding_;
    QPushButton* deny_;
    QPushButton* approve_;

    QWidget* finishedPage_;
    SymbolLabel* finishedSymbol_;
    QLabel* finishedTitle_;
    QLabel* finishedBody_;
    QPushButton* done_;

    QLabel* error_;
};

}  // namespace ui::agents
