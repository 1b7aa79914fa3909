#pragma once
// The settings page: one scrolling column of cards over the state object and
// the account, through which every setting changes and the repairs of the
// other parts start. Cards come and go with what they depend on (see
// docs/settings.md); the page keeps only what is on show: the organisation
// request, the system-audio test, the forget-voices result and the
// developer unlock's counter.
#include "app/StateTypes.h"
#include "capture/SystemAudioProbe.h"
#include "sync/SyncTypes.h"
#include "ui/settings/SummaryRepairCounts.h"
#include "ui/settings/SyncCard.h"
#include "ui/settings/VersionUnlock.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace account {
class AccountManager;
struct SessionUser;
}  // namespace account
namespace app {
class AppState;
class PeopleSourcesService;
}  // namespace app
namespace agents {
class AgentConnectionsCoordinator;
class AgentMirrorCoordinator;
}  // namespace agents
namespace capture {
class DevicePickerModel;
}
namespace syncing {
class SyncCoordinator;
}
namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class AiConnectionsCard;
class Footnote;
class SyncCard;
class SettingsButton;
class SettingsRow;
class SettingsSection;
class SettingsToggle;

class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    // What tests replace; empty members take the real thing.
    struct Options {
        capture::SystemAudioProbe::Services probe;                   // the shared sound server
        std::function<void(const QUrl&)> openUrl;                    // the desktop's browser
        std::function<bool(const account::SessionUser&)> developer;  // app::DeveloperAccess
    };
    // A request for the directory portal's link.
    using PortalFetch = std::function<QCoro::Task<QUrl>(app::PeopleSourcesService&)>;

    SettingsView(app::AppState& state, account::AccountManager& account, Options options = {},
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    static constexpr int kColumnWidth = 600;
    static QString versionLine();

    // ---- what is on show (for tests and the screens)
    // The headings of the cards present, in order ("" for the sign-out card).
    QStringList presentSections() const;
    SettingsSection* section(const QString& heading) const;
    QMessageBox* signOutConfirmation() const { return signOutBox_; }
    QDialog* organisationPrompt() const { return orgPrompt_; }
    QLineEdit* organisationField() const { return orgField_; }
    QMessageBox* forgetVoicesConfirmation() const { return forgetBox_; }
    const SummaryRepairCounts::Counts& summaryCounts() const { return counts_; }
    bool isOrganisationBusy() const { return orgBusy_; }
    bool isProbingSystemAudio() const { return probing_; }
    // The AI Connections card, while the page has one; the agent sheet on show, if any.
    AiConnectionsCard* aiConnectionsCard() const { return aiCard_; }
    QDialog* agentSheet() const { return agentSheet_; }
    // The Sync card, while the page has one; the sync sheet on show, if any.
    SyncCard* syncCard() const { return syncCard_; }
    QDialog* syncSheet() const { return syncSheet_; }

    // ---- the actions the controls start
    void confirmSignOut();
    void askOrganisationName();
    void connectOrganisationDirectory();
    void testSystemAudio();
    void confirmForgetVoices();
    // The agent sheets: "Show" and "Enter code" of the AI Connections card.
    void showAgentSetup();
    void showAgentApproval();
    // Why sync stops this computer from uploading for agents; none until the
    // sync coordinator is wired.
    void setMirrorBlockedBySync(std::optional<QString> reason);
    // The Sync card's actions. Each marks its action busy until its task ends
    // and writes its outcome to the card; one runs at a time per action.
    void syncNow();
    void turnOnSync(const QString& deviceId);
    void enableSyncHere();
    void requestSyncAccess();
    void requestSyncAccessAgain();
    // The answers about trust: the fingerprint of the device that sent the
    // key matches or not, and "Set up again" after a reset elsewhere.
    void answerApprover(bool matches);
    void setUpSyncAgain();
    // The sync sheets: the recovery link and the two "Manage" buttons. With
    // a device, the devices sheet opens on its fingerprints and "Allow".
    void showSyncRecover();
    void showSyncDevices(std::optional<QString> approving = std::nullopt);
    void showSyncRecoverySettings();
    void versionRowClicked();
    // Shows the test's result line for `outcome`, as a finished test would (the screens draw each).
    void probeFinished(capture::SystemAudioProbeOutcome outcome);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend struct SettingsPageTasks;

    void buildPage();
    void applyBackground();
    void refreshPresence();

    // Each card: built once, then brought up to date from what it shows.
    void buildAccountCard();
    void refreshAccountCard();
    void openPortal(PortalFetch fetch);
    void portalFinished(const std::optional<QString>& failure);
    void buildSummariesCard();
    void refreshSummariesCard();
    void buildMeetingsCard();
    void refreshMeetingsCard();
    void buildCalendarsCard();
    void refreshCalendarsCard();
    void rebuildCalendarMenu();
    void buildTranscriptionCard();
    void refreshTranscriptionCard();
    void forgetVoices();
    void buildAppearanceCard();
    void refreshAppearanceCard();
    void buildGeneralCard();
    void refreshGeneralCard();
    void buildSignOutCard();
    void buildAiConnectionsCard();
    void refreshAiConnectionsCard();
    ::agents::AgentMirrorCoordinator* agentMirror() const;
    ::agents::AgentConnectionsCoordinator* agentConnections() const;
    void buildSyncCard();
    void refreshSyncCard();
    SyncCardModel syncCardModel(const syncing::SyncCoordinator& coordinator) const;
    void syncStatusMaybeChanged();
    void startWantsSyncLookup();
    void syncActionEnded(bool SyncCardModel::Busy::*busy, std::optional<QString>* error,
                         std::optional<QString> failure);
    void syncSheetClosed();
    void watchSyncClosely(bool on);

    app::AppState& state_;
    account::AccountManager& account_;
    Options options_;
    QWidget* canvas_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QList<SettingsSection*> sections_;

    // Account
    SettingsSection* accountSection_ = nullptr;
    SettingsRow* accountRow_ = nullptr;
    ui::common::BusyIndicator* signingInSpinner_ = nullptr;
    Footnote* accountError_ = nullptr;
    QWidget* orgDivider_ = nullptr;
    SettingsRow* orgRow_ = nullptr;
    SettingsButton* orgSetUp_ = nullptr;
    SettingsButton* orgConnect_ = nullptr;
    Footnote* orgFootnote_ = nullptr;
    bool orgBusy_ = false;
    std::optional<QString> orgError_;
    QPointer<QDialog> orgPrompt_;
    QPointer<QLineEdit> orgField_;

    // Summaries
    SettingsSection* summariesSection_ = nullptr;
    SummaryRepairCounts repairCounts_;
    SummaryRepairCounts::Counts counts_;
    SettingsRow* backfillRow_ = nullptr;
    SettingsButton* generate_ = nullptr;
    SettingsButton* stop_ = nullptr;
    ui::common::BusyIndicator* backfillSpinner_ = nullptr;
    Footnote* backfillProgress_ = nullptr;
    QWidget* renameDivider_ = nullptr;
    SettingsRow* renameRow_ = nullptr;
    Footnote* renameExample_ = nullptr;

    // Sync
    SettingsSection* syncSection_ = nullptr;
    SyncCard* syncCard_ = nullptr;
    QPointer<QObject> watchedSync_;
    std::function<void()> releaseWatch_;
    std::optional<syncing::SyncStatus> lookedUpFor_;  // the status the wants-sync lookup last ran for
    std::uint64_t lookupEpoch_ = 0;
    std::optional<QString> wantsSyncDevice_;
    QString approverLabel_;  // the device that sent this computer a key, as "your other computer"
    std::optional<QString> enableError_;
    std::optional<QString> rerequestError_;
    SyncCardModel::Busy syncBusy_;
    QString ownFingerprint_;
    bool fetchingFingerprint_ = false;
    std::vector<syncing::DeviceInfo> syncDevices_;
    std::optional<bool> recoveryConfigured_;
    QPointer<QDialog> syncSheet_;

    // AI Connections
    SettingsSection* aiSection_ = nullptr;
    AiConnectionsCard* aiCard_ = nullptr;
    std::optional<QString> mirrorBlockedBySync_;
    QPointer<QObject> watchedMirror_;
    QPointer<QObject> watchedConnections_;
    QPointer<QDialog> agentSheet_;

    // Meetings
    SettingsToggle* detect_ = nullptr;
    QWidget* offerDivider_ = nullptr;
    SettingsRow* offerRow_ = nullptr;
    SettingsToggle* offer_ = nullptr;
    SettingsButton* test_ = nullptr;
    ui::common::BusyIndicator* probeSpinner_ = nullptr;
    Footnote* probeLine_ = nullptr;
    bool probing_ = false;
    std::optional<capture::SystemAudioProbeOutcome> probeOutcome_;

    // Calendars
    SettingsRow* googleRow_ = nullptr;
    SettingsButton* connect_ = nullptr;
    SettingsButton* disconnect_ = nullptr;
    Footnote* connectError_ = nullptr;
    Footnote* fetchError_ = nullptr;
    QWidget* nudge_ = nullptr;
    QWidget* chooserDivider_ = nullptr;
    SettingsRow* chooserRow_ = nullptr;
    QToolButton* chooser_ = nullptr;

    // Transcription
    QComboBox* microphone_ = nullptr;
    capture::DevicePickerModel* devices_ = nullptr;
    SettingsToggle* liveTranscription_ = nullptr;
    QComboBox* template_ = nullptr;
    QStringList listedTemplates_;  // the picker's entries, as identifier and name
    SettingsToggle* voiceMemory_ = nullptr;
    SettingsRow* forgetRow_ = nullptr;
    bool voicesForgotten_ = false;
    std::optional<QString> forgetFailure_;
    QPointer<QMessageBox> forgetBox_;

    // Appearance, General, sign-out
    QComboBox* theme_ = nullptr;
    SettingsSection* generalSection_ = nullptr;
    SettingsRow* loginRow_ = nullptr;
    SettingsToggle* login_ = nullptr;
    QWidget* loginDivider_ = nullptr;
    SettingsRow* versionRow_ = nullptr;
    VersionUnlock unlock_;
    SettingsSection* signOutSection_ = nullptr;
    QPointer<QMessageBox> signOutBox_;
};

}  // namespace ui::settings
