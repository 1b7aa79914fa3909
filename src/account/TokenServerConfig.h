#pragma once
// Where the token server is, which Google OAuth client the application signs in
// with, and which version it reports. Built once at start from the environment
// and the application's own values.
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace account {

// The values an application bundle's property list would carry
// ("CFBundleShortVersionString", "CFBundleVersion", "GoogleOAuthClientID").
// Here they are fixed at build time; tests pass their own.
using BundleInfo = QVariantMap;
BundleInfo builtInBundleInfo();

using Environment = QMap<QString, QString>;
Environment processEnvironment();

struct TokenServerConfig {
    QUrl baseURL;            // every endpoint path is appended to it
    QString googleClientID;  // Google OAuth client identifier
    QString appVersion;      // sent as "X-App-Version"

    static constexpr const char* kBaseURLKey = "QUILLMERE_TOKEN_SERVER_URL";
    static constexpr const char* kClientIDKey = "GOOGLE_CLIENT_ID";

    // The built-in address of the production token server (an https origin).
    static QUrl prodBaseURL();
    // The built-in Google client identifier, used when nothing else names one.
    static QString builtInGoogleClientID();

    // Never fails. A base address from the environment counts only when it is
    // an absolute http(s) URL with a host, and https unless the host is
    // loopback; otherwise the reason is logged and the built-in address is used.
    static TokenServerConfig fromEnvironment(const Environment& environment, const BundleInfo& bundle);
    // From this process's environment and the built-in bundle values.
    static TokenServerConfig fromEnvironment();

    // What this build still needs before anyone can sign in, as the one
    // sentence the welcome page shows: a Google client identifier and a token
    // server address. None when both are there.
    std::optional<QString> missingForSignIn() const;

    friend bool operator==(const TokenServerConfig&, const TokenServerConfig&) = default;
};

}  // namespace account
