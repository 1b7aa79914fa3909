#pragma once
// The Google calendar connection: the refresh token in the keyring (it
// survives restarts) and the current access token with its expiry, in memory
// only. One instance per process, shared by every holder; main thread only.
#include "account/TokenStore.h"
#include "core/Date.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace account {

class GoogleCalendarTokenStore {
public:
    static constexpr const char* kService = "ai.quillmere.roduzu.googlecalendar";
    static constexpr const char* kAccount = "refresh-token";

    explicit GoogleCalendarTokenStore(std::shared_ptr<TokenStore> keychain) : keychain(std::move(keychain)) {}
    GoogleCalendarTokenStore(const GoogleCalendarTokenStore&) = delete;
    GoogleCalendarTokenStore& operator=(const GoogleCalendarTokenStore&) = delete;

    // The keyring item for the calendar refresh token, or an empty in-memory store.
    static std::shared_ptr<TokenStore> defaultKeychain(bool inMemory);

    // Reads the keyring afresh every time; callers never cache the answer.
    bool hasRefreshToken() const { return keychain->read().has_value(); }

    // Disconnecting or a revoked grant: no access token, no refresh token.
    void forget();

    std::shared_ptr<TokenStore> keychain;    // the Google refresh token
    std::optional<QString> access;           // the current Google access token
    std::optional<core::Date> accessExpiry;  // when `access` stops being usable
    // How many times forget() ran: a fetch begun before one keeps nothing it brings back.
    std::uint64_t forgotten = 0;
};

}  // namespace account
