/*
 * Packs a token store, client identifier and HTTP client into the callable that
 * AccountManager::reauthSilently() awaits.
 */
#include "account/CalendarReauth.h"

namespace account {

namespace {

// Parameters are taken by value because the coroutine may outlive the callable that started it.
QCoro::Task<GoogleOAuth::SilentSignIn> silentSignIn(std::shared_ptr<GoogleCalendarTokenStore> calendar,
                                                    QString clientID, core::HttpClient* session,
                                                    GoogleEndpoints endpoints) {
    std::optional<QString> refreshToken = calendar->keychain->read();
    if (!refreshToken) co_return GoogleOAuth::SilentSignIn::refused();
    co_return co_await GoogleOAuth::silentIDToken(std::move(clientID), *refreshToken, *session, std::move(endpoints));
}

}  // namespace

AccountManager::GoogleReauth calendarReauth(std::shared_ptr<GoogleCalendarTokenStore> calendar, QString clientID,
                                            core::HttpClient& session, GoogleEndpoints endpoints) {
    // The HTTP client is held by pointer, so it must outlive the returned callable and its running
    // calls.
    return [calendar = std::move(calendar), clientID = std::move(clientID), session = &session,
            endpoints = std::move(endpoints)] { return silentSignIn(calendar, clientID, session, endpoints); };
}

}  // namespace account
