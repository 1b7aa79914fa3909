#pragma once
// The calendar part of the central state: the Google calendar tokens, and
// connecting (with sign-in or on its own), disconnecting and restoring Google
// Calendar by attaching a source to the calendar manager. The stored refresh
// token also backs the account's silent re-authentication. Main thread only.
#include "account/AccountManager.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/GoogleOAuth.h"
#include "core/Http.h"
#include "core/Settings.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/GoogleCalendarSource.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace app {

class GoogleCalendarConnection : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Tests keep the refresh token in memory instead of the keyring.
        bool inMemoryTokens = false;
        // Where the refresh token is kept; by default as inMemoryTokens says.
        std::shared_ptr<account::TokenStore> refreshTokens;
        core::HttpClient* http = nullptr;  // HttpClient::shared()
        account::GoogleEndpoints endpoints = account::GoogleEndpoints::standard();
        meetings::DayZone zone;  // the cache's "same day"; the user's when null
    };

    // `account`, `calendar` and `defaults` must outlive the connection.
    GoogleCalendarConnection(account::AccountManager& account, meetings::CalendarManager& calendar,
                             core::Settings& defaults, Options options, QObject* parent = nullptr);
    // Closes every source it made: their fetches may still be running.
    ~GoogleCalendarConnection() override;

    // Made on first use, then the same instance for the whole run.
    const std::shared_ptr<account::GoogleCalendarTokenStore>& calendarTokens();

    // Sign-in that also grants calendar access, then connect.
    QCoro::Task<> signInWithCalendar();
    // The calendar grant for an account already signed in, then connect.
    QCoro::Task<> connectGoogleCalendar();
    // Forgets the tokens and the cached events and detaches the source.
    void disconnectGoogleCalendar();
    // At launch: attaches a source only when a refresh token is stored.
    void restoreGoogleCalendar();

    // For the account's keep-fresh loop: a fresh Google identity token from the
    // stored refresh token, `refused` when there is none.
    account::AccountManager::GoogleReauth googleReauth();

    // A new source over the shared tokens and the settings' cache entry.
    std::shared_ptr<meetings::GoogleCalendarSource> makeSource();

private:
    account::AccountManager& account_;
    meetings::CalendarManager& calendar_;
    core::Settings& defaults_;
    Options options_;
    core::HttpClient& http_;
    std::shared_ptr<account::GoogleCalendarTokenStore> calendarTokens_;
    // Each source keeps `defaults_` and `http_` for as long as a fetch holds it.
    std::vector<std::weak_ptr<meetings::GoogleCalendarSource>> sources_;
};

}  // namespace app
