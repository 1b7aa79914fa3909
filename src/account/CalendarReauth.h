#pragma once
// The silent re-authentication the account manager's keep-fresh loop uses: a
// fresh Google identity token from the calendar connection's refresh token.
#include "account/AccountManager.h"
#include "account/GoogleCalendarTokenStore.h"
#include "account/GoogleOAuth.h"
#include "core/Http.h"

#include <memory>

namespace account {

// Reads the refresh token afresh on every call: none answers `refused` without
// a request; otherwise whatever Google answers for `clientID`.
AccountManager::GoogleReauth calendarReauth(std::shared_ptr<GoogleCalendarTokenStore> calendar, QString clientID,
                                            core::HttpClient& session = core::HttpClient::shared(),
                                            GoogleEndpoints endpoints = GoogleEndpoints::standard());

}  // namespace account
