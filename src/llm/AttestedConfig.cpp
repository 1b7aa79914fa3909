#include "llm/AttestedConfig.h"

#include "core/BuildChannel.h"
#include "core/Http.h"
#include "core/Log.h"

#include <QRegularExpression>
#include <QSet>

#include <mutex>

namespace llm {

QUrl AttestedConfig::defaultEndpoint() {
    static const QUrl url(QStringLiteral(QUILLMERE_DEFAULT_ATTESTED_ENDPOINT), QUrl::StrictMode);
    return url;
}

QUrl AttestedConfig::defaultDirectoryURL() {
    static const QUrl url(QStringLiteral(QUILLMERE_DEFAULT_ATTESTED_DIRECTORY), QUrl::StrictMode);
    return url;
}

QString AttestedConfig::defaultPublisherKeyHex() {
    return QStringLiteral(QUILLMERE_DEFAULT_ATTESTED_PUBLISHER_KEY).toLower();
}

namespace {

// The endpoint named by the environment, when it is usable.
std::optional<QUrl> endpointFrom(const account::Environment& environment) {
    const auto it = environment.find(QString::fromLatin1(AttestedConfig::kEndpointKey));
    if (it == environment.end() || it->isEmpty()) return std::nullopt;
    const QUrl url(*it, QUrl::StrictMode);
    QString why;
    if (!core::http::isAcceptableServiceURL(url, &why)) {
        core::Log::chat().error(QStringLiteral("Ignoring %1 because %2; using the built-in attested endpoint.")
                                    .arg(QString::fromLatin1(AttestedConfig::kEndpointKey), why));
        return std::nullopt;
    }
    return url;
}

// A local build may verify a service of its own (the loopback one of the
// end-to-end tests) by its publisher's key, and only one reached over plain
// http on this computer: a key that verified a service elsewhere would let
// that service read every transcript. A distribution build trusts only the
// key it was built with.
std::optional<QString> overridingPublisherKey(const account::Environment& environment,
                                              const std::optional<QUrl>& chosen) {
    static const QRegularExpression hexKey(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString key = environment.value(QString::fromLatin1(AttestedConfig::kPublisherKeyKey));
    if (key.isEmpty() || !chosen || core::currentBuildChannel() != core::BuildChannel::local) return std::nullopt;
    if (chosen->scheme() != QLatin1String("http") || !core::http::isLoopbackHost(chosen->host())) return std::nullopt;
    if (!hexKey.match(key).hasMatch()) return std::nullopt;
    // Said loudly, once per endpoint and not at every read: summaries are then
    // verified against a key from the environment.
    static std::mutex mutex;
    static QSet<QString> told;
    const QString endpoint = chosen->toString(QUrl::RemoveUserInfo);
    const std::lock_guard lock(mutex);
    if (!told.contains(endpoint)) {
        told.insert(endpoint);
        core::Log::chat().error(QStringLiteral("Using the publisher key of %1 for the loopback endpoint %2.")
                                    .arg(QString::fromLatin1(AttestedConfig::kPublisherKeyKey), endpoint));
    }
    return key.toLower();
}

// A decimal signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> decimalInteger(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return std::int64_t(value);
}

}  // namespace

AttestedConfig AttestedConfig::fromEnvironment(const account::Environment& environment) {
    AttestedConfig config;
    const std::optional<QUrl> chosen = endpointFrom(environment);
    config.endpoint = chosen.value_or(defaultEndpoint());
    config.tokenServerBaseURL =
        account::TokenServerConfig::fromEnvironment(environment, account::builtInBundleInfo()).baseURL;
    config.publisherKeyID = QString::fromLatin1(kDefaultPublisherKeyID);
    config.publisherKeyHex = defaultPublisherKeyHex();
    config.model = QString::fromLatin1(kDefaultModel);
    // An endpoint chosen explicitly is used directly, without the directory.
    if (!chosen) config.directoryURL = defaultDirectoryURL();
    if (const std::optional<QString> key = overridingPublisherKey(environment, chosen)) config.publisherKeyHex = *key;

    const QString platform = environment.value(QString::fromLatin1(kPlatformKey));
    if (!platform.isEmpty()) {
        if (const auto value = decimalInteger(platform)) config.platform = *value;
    }
    const QString model = environment.value(QString::fromLatin1(kModelKey));
    if (!model.isEmpty()) config.model = model;
    return config;
}

AttestedConfig AttestedConfig::fromEnvironment() { return fromEnvironment(account::processEnvironment()); }

}  // namespace llm
