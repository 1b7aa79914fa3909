#pragma once
// The token server's answer to sign-in and renewal: a session token and the user.
#include "core/Json.h"

#include <QString>

#include <optional>

namespace account {

struct SessionUser {
    QString id;
    std::optional<QString> email;
    std::optional<QString> name;
    std::optional<QString> picture;
    std::optional<QString> handle;

    friend bool operator==(const SessionUser&, const SessionUser&) = default;

    core::OrderedJson toJson() const;
    static SessionUser fromJson(const core::Json& j);  // throws core::JsonDecodeError
};

struct AuthResponse {
    QString token;
    SessionUser user;
    std::optional<bool> isNewUser;

    friend bool operator==(const AuthResponse&, const AuthResponse&) = default;

    core::OrderedJson toJson() const;
    static AuthResponse fromJson(const core::Json& j);  // throws core::JsonDecodeError
};

}  // namespace account
