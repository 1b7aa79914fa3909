#pragma once
// A loopback language-model service for tests, on FakeHttpServer routes: the
// attested endpoint (signed statements and OpenAI-compatible chat
// completions), its directory, and the token server's attested-session mint.
// Every request is recorded by the underlying server. See README.md.
#include "fakes/FakeHttpServer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

namespace fakes {

class FakeLlmServer {
public:
    // What /v1/attestation answers.
    struct Attestation {
        enum class Fault { none, wrongKey, wrongNonce, wrongOrigin, expired, notFound };
        Fault fault = Fault::none;
        QString keyId = QStringLiteral("publisher-2026-05");
        qint64 platform = 255;
        qint64 appMajorVersion = 1;
        qint64 lifetimeSeconds = 3600;
    };

    // One answer of /v1/chat/completions; streamed when the request says "stream": true.
    struct ChatReply {
        enum class Kind {
            ok,       // the text, as a JSON reply or as events
            status,   // `status` with a JSON error body
            hang,     // headers of an event stream, then nothing
            garbage,  // 200 with a body that is neither JSON nor events
            empty,    // 200 with an empty body
            cut,      // headers and part of the body, then the connection closes
        };
        Kind kind = Kind::ok;
        QString text = QStringLiteral("Hello there.");
        int status = 200;
        bool roleFirst = true;    // streamed: a first event announcing only the role
        bool done = true;         // streamed: "data: [DONE]" at the end
        int charsPerEvent = 3;    // streamed: content characters per event
        int bytesPerChunk = 0;    // streamed: HTTP chunk size (0: one chunk per event)
        int cutAfterChunks = -1;  // streamed: close the connection after this many chunks
        int intervalMs = 0;       // streamed: pause between chunks
    };

    FakeLlmServer() {
        if (sodium_init() < 0) qFatal("libsodium could not be initialised");
        keyPair(kSeed, publicKey_, secretKey_);
        keyPair(kWrongSeed, wrongPublicKey_, wrongSecretKey_);
        server_.route("POST", QStringLiteral("/tokens/attestedSession/issueJwt"),
                      [this](const RecordedRequest& r) { return mint(r); });
        server_.route("GET", QStringLiteral("/dir/v1/endpoints"), [this](const RecordedRequest& r) {
            QJsonObject listing{
                {QStringLiteral("endpoint"), directoryAnswer.isEmpty() ? endpoint().toString() : directoryAnswer}};
            Q_UNUSED(r);
            return FakeResponse::json(200, QJsonDocument(listing).toJson(QJsonDocument::Compact));
        });
        server_.route("GET", QStringLiteral("/llm/v1/attestation"),
                      [this](const RecordedRequest& r) { return attest(r); });
        server_.route("POST", QStringLiteral("/llm/v1/chat/completions"),
                      [this](const RecordedRequest& r) { return chat(r); });
    }

    FakeHttpServer& http() { return server_; }
    bool isListening() const { return server_.isListening(); }
    QUrl endpoint() const { return server_.url(QStringLiteral("/llm")); }
    QUrl directory() const { return server_.url(QStringLiteral("/dir")); }
    QUrl tokenServer() const { return server_.url(QStringLiteral("/tokens")); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.port()); }
    // The publisher key the statements are signed with (a fixed test key).
    QString publisherKeyHex() const { return toHex(publicKey_); }

    // ---- switches ----
    Attestation attestation;
    // Answers in turn; the last one repeats.
    QList<ChatReply> chatReplies{ChatReply{}};
    // When set, answers every chat completion instead of chatReplies, built
    // from the request's JSON body.
    std::function<ChatReply(const QJsonObject& body)> responder;
    // What the directory names instead of this endpoint, when not empty.
    QString directoryAnswer;
    // Statuses of the token mint in turn (200 issues "jwt-<n>"); the last one repeats.
    QList<int> mintStatuses{200};

    // ---- what happened ----
    QList<RecordedRequest> attestationRequests() const { return server_.requests("GET", "/llm/v1/attestation"); }
    QList<RecordedRequest> chatRequests() const { return server_.requests("POST", "/llm/v1/chat/completions"); }
    QList<RecordedRequest> mintRequests() const { return server_.requests("POST", "/tokens/attestedSession/issueJwt"); }
    QList<RecordedRequest> directoryRequests() const { return server_.requests("GET", "/dir/v1/endpoints"); }
    // The session identifiers handed out so far.
    QStringList sessions() const { return sessions_; }

    // The bytes of the event stream a reply is streamed as.
    static QByteArray eventStream(const ChatReply& reply) {
        QByteArray body;
        for (const QByteArray& e : events(reply)) body += e;
        return body;
    }

private:
    static constexpr std::array<unsigned char, 32> kSeed{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                         7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    static constexpr std::array<unsigned char, 32> kWrongSeed{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
                                                              9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    using PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
    using SecretKey = std::array<unsigned char, crypto_sign_SECRETKEYBYTES>;

    static void keyPair(const std::array<unsigned char, 32>& seed, PublicKey& pk, SecretKey& sk) {
        crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    }
    static QString toHex(const PublicKey& key) {
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(key.data()), qsizetype(key.size())).toHex());
    }

    FakeResponse mint(const RecordedRequest&) {
        const int status = mintStatuses.value(std::min<qsizetype>(mintCount_, mintStatuses.size() - 1), 200);
        ++mintCount_;
        if (status != 200) return FakeResponse::json(status, R"({"error":"refused"})");
        return FakeResponse::json(200, "{\"jwt\":\"jwt-" + QByteArray::number(mintCount_) + "\"}");
    }

    FakeResponse attest(const RecordedRequest& r) {
        if (attestation.fault == Attestation::Fault::notFound) return FakeResponse::json(404, R"({"error":"none"})");
        QString nonce = r.query.queryItemValue(QStringLiteral("nonce"));
        if (attestation.fault == Attestation::Fault::wrongNonce) nonce = QString(64, u'0');
        const QString sessionId = QStringLiteral("session-%1").arg(sessions_.size() + 1);
        sessions_.append(sessionId);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QJsonObject statement{
            {QStringLiteral("v"), 1},
            {QStringLiteral("keyId"), attestation.keyId},
            {QStringLiteral("origin"), attestation.fault == Attestation::Fault::wrongOrigin
                                           ? QStringLiteral("https://elsewhere.example:443")
                                           : origin()},
            {QStringLiteral("platform"), attestation.platform},
            {QStringLiteral("appMajorVersion"), attestation.appMajorVersion},
            {QStringLiteral("nonce"), nonce},
            {QStringLiteral("sessionId"), sessionId},
            {QStringLiteral("expiresAt"),
             attestation.fault == Attestation::Fault::expired ? now - 10 : now + attestation.lifetimeSeconds},
        };
        const QByteArray bytes = QJsonDocument(statement).toJson(QJsonDocument::Compact);
        const SecretKey& key = attestation.fault == Attestation::Fault::wrongKey ? wrongSecretKey_ : secretKey_;
        QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.constData()),
                             static_cast<unsigned long long>(bytes.size()), key.data());
        QJsonObject answer{{QStringLiteral("statement"), QString::fromLatin1(bytes.toBase64())},
                           {QStringLiteral("signature"), QString::fromLatin1(signature.toBase64())}};
        return FakeResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }

    static QList<QByteArray> events(const ChatReply& reply) {
        auto event = [](const QJsonObject& delta) {
            QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
            QJsonObject chunk{{QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                              {QStringLiteral("choices"), QJsonArray{choice}}};
            return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
        };
        QList<QByteArray> out;
        if (reply.roleFirst) out.append(event({{QStringLiteral("role"), QStringLiteral("assistant")}}));
        const int step = std::max(1, reply.charsPerEvent);
        for (qsizetype i = 0; i < reply.text.size(); i += step)
            out.append(event({{QStringLiteral("content"), reply.text.mid(i, step)}}));
        if (reply.done) out.append("data: [DONE]\n\n");
        return out;
    }

    FakeResponse chat(const RecordedRequest& r) {
        if (!sessions_.contains(QString::fromUtf8(r.header("x-attested-session")))) {
            ++chatCount_;
            return FakeResponse::json(401, R"({"error":"no attested session"})");
        }
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        const ChatReply reply =
            responder ? responder(body) : chatReplies.value(std::min<qsizetype>(chatCount_, chatReplies.size() - 1));
        ++chatCount_;
        const bool streamed = body.value(QStringLiteral("stream")).toBool();
        switch (reply.kind) {
        case ChatReply::Kind::status:
            return FakeResponse::json(reply.status,
                                      "{\"error\":{\"message\":\"status " + QByteArray::number(reply.status) + "\"}}");
        case ChatReply::Kind::hang: {
            FakeResponse stalled = FakeResponse::chunkedBody(200, {}, 0, "text/event-stream");
            stalled.endStream = false;
            return stalled;
        }
        case ChatReply::Kind::garbage:
            return FakeResponse::text(200, "<html>not a reply</html>\n\n{broken json\n\n", "text/html");
        case ChatReply::Kind::empty: return FakeResponse::empty(200);
        // Not a close before any answer: the network layer may silently resend such a request.
        case ChatReply::Kind::cut: return FakeResponse::truncatedBody(200, R"({"object":"chat.comp)");
        case ChatReply::Kind::ok: break;
        }
        if (!streamed) {
            QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                {QStringLiteral("content"), reply.text}};
            QJsonObject answer{
                {QStringLiteral("object"), QStringLiteral("chat.completion")},
                {QStringLiteral("choices"),
                 QJsonArray{QJsonObject{{QStringLiteral("index"), 0}, {QStringLiteral("message"), message}}}}};
            return FakeResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
        }
        QList<QByteArray> chunks = events(reply);
        if (reply.bytesPerChunk > 0) {
            QByteArray body;
            for (const QByteArray& e : chunks) body += e;
            chunks.clear();
            for (qsizetype i = 0; i < body.size(); i += reply.bytesPerChunk)
                chunks.append(body.mid(i, reply.bytesPerChunk));
        }
        if (reply.cutAfterChunks >= 0) chunks = chunks.mid(0, reply.cutAfterChunks);
        FakeResponse answer = FakeResponse::chunkedBody(200, chunks, reply.intervalMs, "text/event-stream");
        answer.cutAfterChunks = reply.cutAfterChunks >= 0;
        return answer;
    }

    FakeHttpServer server_;
    PublicKey publicKey_{};
    SecretKey secretKey_{};
    PublicKey wrongPublicKey_{};
    SecretKey wrongSecretKey_{};
    QStringList sessions_;
    qsizetype chatCount_ = 0;
    qsizetype mintCount_ = 0;
};

}  // namespace fakes
