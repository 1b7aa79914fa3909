#pragma once
// Reads what a session token says about its user, without verifying it: the
// server verifies; the application only shows the user and plans renewals.
#include <QString>

#include <optional>

namespace account {

class SessionJWT {
public:
    struct Claims {
        QString userId;
        std::optional<QString> email;
        std::optional<QString> name;
        std::optional<QString> picture;
        std::optional<QString> handle;
        std::optional<double> exp;  // seconds since 1970-01-01 UTC

        friend bool operator==(const Claims&, const Claims&) = default;
    };

    // Nothing when the token is not three dot-separated pieces, its middle piece
    // is not base64url, or that is not JSON with a "userId".
    static std::optional<Claims> claims(const QString& token);

    SessionJWT() = delete;
};

}  // namespace account
