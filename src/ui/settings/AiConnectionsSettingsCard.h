#pragma once
// The AI Connections card on the page: present for a signed-in account with
// the agent mirror, drawn again (AiConnectionsCard) on the two coordinators'
// change signals, and the presenter of the two agent sheets.
#include "ui/settings/SettingsPageCard.h"

#include <QDialog>
#include <QPointer>

#include <optional>

namespace account {
class AccountManager;
}
namespace agents {
class AgentConnectionsCoordinator;
class AgentMirrorCoordinator;
}  // namespace agents
namespace app {
class AppState;
}

namespace ui::settings {

class AiConnectionsCard;

class AiConnectionsSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // `state` gives the two agent services, which may be replaced; sheets open over `page`.
    AiConnectionsSettingsCard(app::AppState& state, account::AccountManager& account, QWidget& page);

    void refresh() override;
    // Showing the page: the card asks for what the server says now, not what it said at sign-in.
    void pageShown();
    // "Show" and "Enter code".
    void showAgentSetup();
    void showAgentApproval();
    // Why sync stops this computer from uploading for agents; none until the
    // sync card says otherwise.
    void setMirrorBlockedBySync(std::optional<QString> reason);
    const std::optional<QString>& mirrorBlockedBySync() const { return mirrorBlockedBySync_; }

    AiConnectionsCard* aiConnectionsCard() const { return aiCard_; }
    QDialog* agentSheet() const { return agentSheet_; }

private:
    ::agents::AgentMirrorCoordinator* agentMirror() const;
    ::agents::AgentConnectionsCoordinator* agentConnections() const;

    app::AppState& state_;
    account::AccountManager& account_;
    QWidget& page_;
    AiConnectionsCard* aiCard_ = nullptr;
    std::optional<QString> mirrorBlockedBySync_;
    QPointer<QObject> watchedMirror_;
    QPointer<QObject> watchedConnections_;
    QPointer<QDialog> agentSheet_;
};

}  // namespace ui::settings
