#pragma once
// Where the cloud engine connects: the maker's relay websocket, the headers of
// its opening request (the session token), and the word placed in the
// handshake in place of a vendor key.
#include <QMap>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

namespace transcription {

struct MuseEndpoint {
    QUrl url;
    QMap<QString, QString> headers;
    QString handshakeToken;

    static constexpr const char* kRelayPath = "/stt/muse/realtime";
    static constexpr const char* kRelayHandshakeToken = "vutro";
    static constexpr int kRequestTimeoutMs = 60000;

    // The relay on the token server's host and port: "ws" for an "http" token
    // server, "wss" otherwise, with the session token in the Authorization
    // header. Nothing when no address can be formed from the token server's, or
    // when it would be plain "ws" to a host that is not loopback: the token
    // never leaves in clear text, nor goes to any other origin.
    static std::optional<MuseEndpoint> relay(const QUrl& tokenServer, const QString& sessionToken);

    // The opening request: `url` with every header set, timing out after 60 s.
    QNetworkRequest request() const;

    friend bool operator==(const MuseEndpoint&, const MuseEndpoint&) = default;
};

// The cloud endpoint for a capture about to begin: nothing when the cloud
// engine is switched off, when there is no session token, or when the relay
// address is refused.
std::optional<MuseEndpoint> cloudEndpoint(const QProcessEnvironment& environment, const QUrl& tokenServer,
                                          const std::optional<QString>& sessionToken);

}  // namespace transcription
