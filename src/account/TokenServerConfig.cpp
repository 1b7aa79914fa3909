/*
 * Builds the sign-in configuration by falling back step by step from the environment to the bundle
 * values to what was compiled in. fromEnvironment() without arguments gathers the real inputs and
 * passes them to the two-argument form, which reads nothing from the process itself.
 * missingForSignIn() then judges the finished values, wherever they came from.
 */
#include "account/TokenServerConfig.h"

#include "core/Http.h"
#include "core/Log.h"

#include <QProcessEnvironment>

namespace account {

BundleInfo builtInBundleInfo() {
    BundleInfo info;
    info.insert(QStringLiteral("CFBundleShortVersionString"), QStringLiteral(QUILLMERE_VERSION));
    info.insert(QStringLiteral("CFBundleVersion"), QStringLiteral(QUILLMERE_VERSION));
    const QString clientID = QStringLiteral(QUILLMERE_DEFAULT_GOOGLE_CLIENT_ID);
    // An empty identifier is left out, so that a lookup finds no key instead of an empty text.
    if (!clientID.isEmpty()) info.insert(QStringLiteral("GoogleOAuthClientID"), clientID);
    return info;
}

// The result is a snapshot: later changes to the process environment do not reach it.
Environment processEnvironment() {
    Environment env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) env.insert(key, system.value(key));
    return env;
}

QUrl TokenServerConfig::prodBaseURL() {
    // Parsed on the first call only; each caller gets its own copy.
    static const QUrl url(QStringLiteral(QUILLMERE_DEFAULT_TOKEN_SERVER_URL), QUrl::StrictMode);
    return url;
}

QString TokenServerConfig::builtInGoogleClientID() { return QStringLiteral(QUILLMERE_DEFAULT_GOOGLE_CLIENT_ID); }

namespace {

QUrl baseURLFrom(const Environment& environment) {
    const auto it = environment.find(QString::fromLatin1(TokenServerConfig::kBaseURLKey));
    // Unset and empty mean the same and are not logged; only an address that was given and refused
    // is an error.
    if (it == environment.end() || it->isEmpty()) return TokenServerConfig::prodBaseURL();
    // Strict mode makes malformed text an invalid URL, where the tolerant default would try to
    // repair it.
    const QUrl url(*it, QUrl::StrictMode);
    QString why;
    if (!core::http::isAcceptableServiceURL(url, &why)) {
        core::Log::auth().error(QStringLiteral("Ignoring %1 because %2; using the built-in token server address.")
                                    .arg(QString::fromLatin1(TokenServerConfig::kBaseURLKey), why));
        return TokenServerConfig::prodBaseURL();
    }
    return url;
}

// A value of another type, such as a number, counts as absent and is not converted. The present
// flag lets a caller tell an empty string from a missing one, as both return an empty text.
QString stringValue(const BundleInfo& bundle, const char* key, bool* present = nullptr) {
    const QVariant value = bundle.value(QString::fromLatin1(key));
    const bool isString = value.typeId() == QMetaType::QString;
    if (present) *present = isString;
    return isString ? value.toString() : QString();
}

}  // namespace

TokenServerConfig TokenServerConfig::fromEnvironment(const Environment& environment, const BundleInfo& bundle) {
    TokenServerConfig config;
    config.baseURL = baseURLFrom(environment);

    // An empty GOOGLE_CLIENT_ID selects the built-in identifier, not the bundle's.
    const auto client = environment.find(QString::fromLatin1(kClientIDKey));
    QString clientID = client != environment.end() ? *client : stringValue(bundle, "GoogleOAuthClientID");
    config.googleClientID = clientID.isEmpty() ? builtInGoogleClientID() : clientID;

    bool hasVersion = false;
    const QString version = stringValue(bundle, "CFBundleShortVersionString", &hasVersion);
    // Only a missing version becomes "0.0.0"; one that is present but empty stays empty.
    config.appVersion = hasVersion ? version : QStringLiteral("0.0.0");
    return config;
}

std::optional<QString> TokenServerConfig::missingForSignIn() const {
    const bool noClient = googleClientID.isEmpty();
    const bool noServer = baseURL.isEmpty() || !baseURL.isValid();
    // Both gaps are tested together first, as either single sentence would name one variable and
    // leave the user to find the other on the next start.
    if (noClient && noServer)
        return QStringLiteral("This build of Quillmere can't sign in yet: set %1 and %2, then start it again.")
            .arg(QString::fromLatin1(kClientIDKey), QString::fromLatin1(kBaseURLKey));
    if (noClient)
        return QStringLiteral("This build of Quillmere has no Google client identifier: set %1, then start it again.")
            .arg(QString::fromLatin1(kClientIDKey));
    if (noServer)
        return QStringLiteral("This build of Quillmere has no token server address: set %1, then start it again.")
            .arg(QString::fromLatin1(kBaseURLKey));
    return std::nullopt;
}

TokenServerConfig TokenServerConfig::fromEnvironment() {
    return fromEnvironment(processEnvironment(), builtInBundleInfo());
}

}  // namespace account
