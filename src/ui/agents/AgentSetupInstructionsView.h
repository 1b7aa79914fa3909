#pragma once
// "Point an agent at Quillmere": a window-modal dialog that lists, for each
// agent client Quillmere knows, the commands that point it at the connector,
// each with a Copy button. The address comes from the agent connections
// coordinator, asked for once each time the dialog shows.
#include "agents/AgentClientSetup.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace agents {
class AgentConnectionsCoordinator;
}

namespace core {
class Clock;
}

namespace ui::common {
class BusyIndicator;
}

namespace ui::agents {

class AgentSetupInstructionsView final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kListMaxHeight = 420;
    static constexpr int kCopiedMs = 2000;

    // `onDismiss` runs once the dialog has hidden itself (Done, Escape or the
    // window's close button); the presenter may free it with deleteLater.
    AgentSetupInstructionsView(::agents::AgentConnectionsCoordinator& connections, core::Clock& clock,
                               QWidget* parent = nullptr, std::function<void()> onDismiss = {});
    ~AgentSetupInstructionsView() override;

    // Puts `command` on the clipboard and marks its box "Copied" for 2 s.
    void copy(const QString& command);
    const std::optional<QString>& copied() const { return copied_; }

    // The parts, for tests and the screenshots.
    QLabel* titleLabel() const { return title_; }
    QScrollArea* list() const { return list_; }
    QLabel* errorLabel() const { return error_; }
    QWidget* busyIndicator() const;
    QPushButton* doneButton() const { return done_; }
    // The copy buttons, in table order.
    QList<QPushButton*> copyButtons() const;

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void rebuildList(const QString& connectorURL);
    void refreshCopyMarks();
    void fitHeight();
    void applyLook();

    QPointer<::agents::AgentConnectionsCoordinator> connections_;
    core::Clock* clock_;
    std::function<void()> onDismiss_;
    std::optional<QString> copied_;
    std::optional<QString> listedFor_;  // the address the list was built from

    QLabel* title_;
    QLabel* subtitle_;
    QScrollArea* list_;
    QWidget* entries_ = nullptr;
    QLabel* error_;
    ui::common::BusyIndicator* busy_;
    QPushButton* done_;
};

}  // namespace ui::agents
