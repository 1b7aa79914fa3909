/*
 * Decides whether a capture may use the cloud and, if so, builds the relay's address, headers and
 * handshake token. cloudEndpoint() tests the switch and the session token before relay() forms the
 * address, and request() later turns the result into a network request. No endpoint means that the
 * cloud is not used.
 */
#include "transcription/MuseEndpoint.h"

#include "core/Http.h"
#include "core/Log.h"
#include "transcription/MuseConfig.h"

namespace transcription {

std::optional<MuseEndpoint> MuseEndpoint::relay(const QUrl& tokenServer, const QString& sessionToken) {
    // Only the scheme, host and port of the token server carry over; its user
    // information, path, query and fragment do not.
    const bool plain = tokenServer.isValid() && tokenServer.scheme() == QLatin1String("http");
    QUrl url;
    url.setScheme(plain ? QStringLiteral("ws") : QStringLiteral("wss"));
    // An invalid address leaves the host empty, which the check below turns into a refusal.
    if (tokenServer.isValid()) {
        url.setHost(tokenServer.host());
        // QUrl gives -1 when no port was named, and setting -1 leaves the port out, so the
        // scheme's default applies.
        url.setPort(tokenServer.port());
    }
    url.setPath(QString::fromLatin1(kRelayPath));

    if (!url.isValid() || url.host().isEmpty()) {
        core::Log::stt().error(QStringLiteral("Muse: no relay address can be formed from the token server address; "
                                              "transcribing on this computer"));
        return std::nullopt;
    }
    // Plain http became ws, which would carry the bearer token unencrypted, so it is accepted for
    // a loopback host alone. The test has to come before the token is put in a header.
    if (plain && !core::http::isLoopbackHost(url.host())) {
        core::Log::stt().error(QStringLiteral("Muse: the token server is plain http on a host that is not loopback; "
                                              "the session token is not sent unencrypted, transcribing on this "
                                              "computer"));
        return std::nullopt;
    }
    MuseEndpoint endpoint;
    endpoint.url = url;
    endpoint.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + sessionToken);
    endpoint.handshakeToken = QString::fromLatin1(kRelayHandshakeToken);
    return endpoint;
}

QNetworkRequest MuseEndpoint::request() const {
    QNetworkRequest request(url);
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setTransferTimeout(kRequestTimeoutMs);
    return request;
}

std::optional<MuseEndpoint> cloudEndpoint(const QProcessEnvironment& environment, const QUrl& tokenServer,
                                          const std::optional<QString>& sessionToken) {
    if (!MuseConfig::isCloudSwitchedOn(environment)) return std::nullopt;
    // relay() does not look at the token, so an empty one has to be stopped here or it would go
    // out as a bare "Bearer ".
    if (!sessionToken || sessionToken->isEmpty()) return std::nullopt;
    return MuseEndpoint::relay(tokenServer, *sessionToken);
}

}  // namespace transcription
