/*
 * Connects the drawn card to the live agent services. refresh() is the centre: it looks up the
 * current coordinators, moves the change-signal connections over to them, decides whether the card
 * is present, and hands a fresh model to the inner card and new values to an open approval sheet.
 * Clicks look the coordinators up again, so they reach the ones in use at that moment. One pointer
 * tracks whichever sheet is open, which keeps the two sheets from being open together.
 */
#include "ui/settings/AiConnectionsSettingsCard.h"

#include "account/AccountManager.h"
#include "app/AgentConnectionsServiceAdapter.h"
#include "app/AgentMirrorServiceAdapter.h"
#include "app/AppState.h"
#include "ui/agents/AgentApprovalView.h"
#include "ui/agents/AgentSetupInstructionsView.h"
#include "ui/settings/AiConnectionsCard.h"

namespace ui::settings {

AiConnectionsSettingsCard::AiConnectionsSettingsCard(app::AppState& state, account::AccountManager& account,
                                                     QWidget& page)
    : SettingsPageCard(QStringLiteral("AI Connections")),
      state_(state),
      account_(account),
      page_(page) {
    // The actions capture `this` without a guard; the inner card that holds them is made with this
    // object as its section and QObject parent, so it does not outlive it.
    AiConnectionsCard::Actions actions;
    actions.showSetup = [this] { showAgentSetup(); };
    actions.showApproval = [this] { showAgentApproval(); };
    actions.revoke = [this](const QString& grantId) {
        // The coordinator carries the disconnection to its end, page or not.
        if (::agents::AgentConnectionsCoordinator* connections = agentConnections()) connections->revoke(grantId);
    };
    actions.allowHere = [this](const QString& grantId) {
        if (::agents::AgentConnectionsCoordinator* connections = agentConnections()) connections->allowHere(grantId);
    };
    aiCard_ = new AiConnectionsCard(*this, state_.clock(), std::move(actions));
}

::agents::AgentMirrorCoordinator* AiConnectionsSettingsCard::agentMirror() const {
    // Null when the state object holds no service or one of another type. Callers must test the
    // result each time and not store it as a plain pointer.
    auto* adapter = dynamic_cast<app::AgentMirrorServiceAdapter*>(state_.agentMirror().get());
    return adapter ? &adapter->coordinator() : nullptr;
}

::agents::AgentConnectionsCoordinator* AiConnectionsSettingsCard::agentConnections() const {
    auto* adapter = dynamic_cast<app::AgentConnectionsServiceAdapter*>(state_.agentConnections().get());
    return adapter ? &adapter->coordinator() : nullptr;
}

void AiConnectionsSettingsCard::refresh() {
    ::agents::AgentMirrorCoordinator* mirror = agentMirror();
    ::agents::AgentConnectionsCoordinator* connections = agentConnections();
    // The services may be replaced: follow the ones the state object has now.
    if (watchedMirror_ != mirror) {
        // watchedMirror_ is a QPointer, so it turns null when the old coordinator is destroyed and
        // the disconnect is skipped. A new coordinator at the same address is then still seen as
        // different and gets connected.
        if (watchedMirror_) disconnect(watchedMirror_, nullptr, this, nullptr);
        watchedMirror_ = mirror;
        // Without the disconnect above, an old coordinator that is still alive would go on
        // triggering refreshes. Connecting only on a change keeps repeated refreshes from stacking
        // up duplicate connections.
        if (mirror)
            connect(mirror, &::agents::AgentMirrorCoordinator::changed, this, &AiConnectionsSettingsCard::refresh);
    }
    if (watchedConnections_ != connections) {
        if (watchedConnections_) disconnect(watchedConnections_, nullptr, this, nullptr);
        watchedConnections_ = connections;
        if (connections)
            connect(connections, &::agents::AgentConnectionsCoordinator::changed, this,
                    &AiConnectionsSettingsCard::refresh);
    }
    // Checked after the connections are moved, so a hidden card still hears its coordinator.
    // Sign-in is only read here, so refresh() has to be called when it changes.
    const bool present = mirror && account_.isSignedIn();
    setVisible(present);
    if (!present) {
        // An open sheet is closed along with the card. The return also guards the code below,
        // which dereferences `mirror`.
        if (agentSheet_) agentSheet_->reject();
        return;
    }
    aiCard_->show(aiConnectionsModel(*mirror, connections, mirrorBlockedBySync_));
    // The cast gives null when no sheet is open or when it is the setup sheet, so only the
    // approval sheet is kept up to date while open.
    if (auto* approval = qobject_cast<ui::agents::AgentApprovalView*>(agentSheet_.data())) {
        approval->setBlockedBySync(mirrorBlockedBySync_);
        approval->setMirrorEnabled(mirror->enabled());
    }
}

// Goes through the whole refresh, so the card and an open approval sheet get the same reason.
void AiConnectionsSettingsCard::setMirrorBlockedBySync(std::optional<QString> reason) {
    mirrorBlockedBySync_ = std::move(reason);
    refresh();
}

void AiConnectionsSettingsCard::showAgentSetup() {
    ::agents::AgentConnectionsCoordinator* connections = agentConnections();
    // A second request while either sheet is open is ignored.
    if (!connections || agentSheet_) return;
    auto* sheet = new ui::agents::AgentSetupInstructionsView(*connections, state_.clock(), &page_, [this] {
        // The sheet may still be running when it calls this, hence deleteLater(). Clearing the
        // pointer at once lets the next sheet open without waiting for the deletion.
        if (agentSheet_) agentSheet_->deleteLater();
        agentSheet_.clear();
    });
    // Set before open(), so a refresh or dismissal from then on finds the sheet. open() returns at
    // once, and the end is reported through the callback.
    agentSheet_ = sheet;
    sheet->open();
}

void AiConnectionsSettingsCard::showAgentApproval() {
    ::agents::AgentConnectionsCoordinator* connections = agentConnections();
    ::agents::AgentMirrorCoordinator* mirror = agentMirror();
    if (!connections || !mirror || agentSheet_) return;
    ui::agents::AgentApprovalView::Inputs inputs;
    // These are the values at opening; refresh() passes later changes to the sheet.
    inputs.blockedBySync = mirrorBlockedBySync_;
    inputs.mirrorEnabled = mirror->enabled();
    inputs.onDismiss = [this] {
        if (agentSheet_) agentSheet_->deleteLater();
        agentSheet_.clear();
    };
    auto* sheet = new ui::agents::AgentApprovalView(*connections, std::move(inputs), state_.clock(), &page_);
    agentSheet_ = sheet;
    sheet->open();
}

// Draws nothing itself: changes in the coordinators reach the card through the connections made in
// refresh(), which must have run before.
void AiConnectionsSettingsCard::pageShown() {
    if (!account_.isSignedIn()) return;
    if (::agents::AgentMirrorCoordinator* mirror = agentMirror()) mirror->startRefresh();
    if (::agents::AgentConnectionsCoordinator* connections = agentConnections()) connections->refreshGrants();
}

}  // namespace ui::settings
