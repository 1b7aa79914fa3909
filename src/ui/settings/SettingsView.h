#pragma once
// The settings page: one scrolling column of cards, one class per card, each
// over the part of the state it edits (see docs/settings.md). The page lays
// them out, asks them all again when the account or the services change, and
// tells the Sync and AI Connections cards when it comes into view.
#include "capture/SystemAudioProbe.h"

#include <QScrollArea>
#include <QUrl>

#include <functional>

namespace account {
class AccountManager;
struct SessionUser;
}  // namespace account
namespace app {
class AppState;
}

namespace ui::settings {

class AccountSettingsCard;
class AiConnectionsSettingsCard;
class AppearanceSettingsCard;
class CalendarsSettingsCard;
class GeneralSettingsCard;
class MeetingsSettingsCard;
class SettingsPageCard;
class SettingsSection;
class SignOutSettingsCard;
class SummariesSettingsCard;
class SyncSettingsCard;
class TranscriptionSettingsCard;

class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    // What tests replace; empty members take the real thing.
    struct Options {
        capture::SystemAudioProbe::Services probe;                   // the shared sound server
        std::function<void(const QUrl&)> openUrl;                    // the desktop's browser
        std::function<bool(const account::SessionUser&)> developer;  // app::DeveloperAccess
    };

    SettingsView(app::AppState& state, account::AccountManager& account, Options options = {},
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    static constexpr int kColumnWidth = 600;

    // ---- what is on show (for tests and the screens)
    // The headings of the cards present, in order ("" for the sign-out card).
    QStringList presentSections() const;
    SettingsSection* section(const QString& heading) const;
    // The cards, top to bottom.
    AccountSettingsCard* account() const { return account_; }
    SummariesSettingsCard* summaries() const { return summaries_; }
    SyncSettingsCard* sync() const { return sync_; }
    AiConnectionsSettingsCard* aiConnections() const { return aiConnections_; }
    MeetingsSettingsCard* meetings() const { return meetings_; }
    CalendarsSettingsCard* calendars() const { return calendars_; }
    TranscriptionSettingsCard* transcription() const { return transcription_; }
    AppearanceSettingsCard* appearance() const { return appearance_; }
    GeneralSettingsCard* general() const { return general_; }
    SignOutSettingsCard* signOut() const { return signOut_; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildPage(app::AppState& state, account::AccountManager& account, Options options);
    void applyBackground();
    void refreshPresence();

    QWidget* canvas_ = nullptr;
    QList<SettingsPageCard*> cards_;
    AccountSettingsCard* account_ = nullptr;
    SummariesSettingsCard* summaries_ = nullptr;
    SyncSettingsCard* sync_ = nullptr;
    AiConnectionsSettingsCard* aiConnections_ = nullptr;
    MeetingsSettingsCard* meetings_ = nullptr;
    CalendarsSettingsCard* calendars_ = nullptr;
    TranscriptionSettingsCard* transcription_ = nullptr;
    AppearanceSettingsCard* appearance_ = nullptr;
    GeneralSettingsCard* general_ = nullptr;
    SignOutSettingsCard* signOut_ = nullptr;
};

}  // namespace ui::settings
