#pragma once
// The AI Connections card of the settings page: what the mirror of recorded
// meetings for agents is, how far its upload has got and what stops it, the
// two agent sheets' entry rows, and the connected agents with "Disconnect".
// The card draws a plain value (AiConnectionsCardModel); the page fills it
// from the two agent coordinators on their change signals.
#include "agents/AgentGrantClient.h"
#include "agents/AgentMirrorCoordinator.h"
#include "core/Date.h"
#include "ui/settings/SyncCard.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace agents {
class AgentConnectionsCoordinator;
}
namespace core {
class Clock;
}

namespace ui::settings {

class Footnote;
class SettingsButton;
class SettingsRow;
class SettingsSection;

struct AiConnectionsCardModel {
    // The mirror.
    bool mirrorEnabled = false;
    ::agents::AgentMirrorStatus mirrorStatus;
    int rejectedCount = 0;
    // Why sync stops this computer from uploading.
    std::optional<QString> blockedBySync;
    // The agent connections; without them no connect rows and no list.
    bool hasConnections = false;
    QList<::agents::AgentGrant> grants;
    bool loaded = false;
    bool loadingGrants = false;
    std::optional<QString> grantsError;
    QSet<QString> revoking;
    // The grants the user allowed on this computer; the others offer "Allow
    // on this computer", and none of the mirror's uploads is for them.
    QSet<QString> allowedHere;
};

// The model of the two coordinators as they stand.
AiConnectionsCardModel aiConnectionsModel(const ::agents::AgentMirrorCoordinator& mirror,
                                          const ::agents::AgentConnectionsCoordinator* connections,
                                          std::optional<QString> blockedBySync);

// Why sync stops this computer from uploading, by the sync status; none in
// every status but awaiting approval and revoked.
std::optional<QString> mirrorBlockedBySync(SyncCardModel::Status status);

// The card's texts, each a function of its values.
std::optional<QString> uploadedLine(bool enabled, const ::agents::AgentMirrorStatus& status);
std::optional<QString> tooLargeLine(int rejectedCount);
QString grantSubtitle(const ::agents::AgentGrant& grant, core::Date now);
// The subtitle of a grant this computer has not allowed: its meetings are not
// uploaded for it until the user says so here.
QString notAllowedHereSubtitle(const ::agents::AgentGrant& grant, core::Date now);

class AiConnectionsCard final : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showSetup;                // "Show"
        std::function<void()> showApproval;             // "Enter code"
        std::function<void(const QString&)> revoke;     // "Disconnect", with the grant's id
        std::function<void(const QString&)> allowHere;  // "Allow on this computer", with the grant's id
    };

    // Fills `section`'s card; the card lives as long as the section.
    AiConnectionsCard(SettingsSection& section, core::Clock& clock, Actions actions);

    // Draws `model`; relative times are taken against the clock's present.
    void show(AiConnectionsCardModel model);
    const AiConnectionsCardModel& model() const { return model_; }

    // ---- the parts, for tests and the screens
    SettingsButton* showButton() const { return show_; }
    SettingsButton* enterCodeButton() const { return enterCode_; }
    // The grant rows on show, in list order.
    QList<SettingsRow*> grantRows() const;
    // The "Disconnect" of a grant's row; none while it is being disconnected.
    SettingsButton* disconnectButton(const QString& grantId) const;
    // The "Allow on this computer" of a grant's row; none once it is allowed here.
    SettingsButton* allowButton(const QString& grantId) const;

private:
    struct GrantRow {
        QString grantId;
        QWidget* divider = nullptr;  // none above the first
        SettingsRow* row = nullptr;
        SettingsButton* disconnect = nullptr;
        SettingsButton* allow = nullptr;
        QWidget* spinner = nullptr;
    };
    void rebuildGrantRows();

    SettingsSection& section_;
    core::Clock& clock_;
    Actions actions_;
    AiConnectionsCardModel model_;

    Footnote* uploaded_ = nullptr;
    Footnote* syncBlock_ = nullptr;
    Footnote* tooLarge_ = nullptr;
    Footnote* blocked_ = nullptr;
    QWidget* connectRows_ = nullptr;
    SettingsButton* show_ = nullptr;
    SettingsButton* enterCode_ = nullptr;
    QWidget* grantList_ = nullptr;
    QList<GrantRow> grantRows_;
    SettingsRow* noAgents_ = nullptr;
    SettingsRow* checking_ = nullptr;
    SettingsRow* cantCheck_ = nullptr;
    Footnote* grantsError_ = nullptr;
};

}  // namespace ui::settings
