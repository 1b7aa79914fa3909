#pragma once
// What travels over one cloud speech websocket: the handshake that opens a
// stream, the audio cut into fixed-size data messages, the end-of-stream text,
// and the service's JSON events. Pure values and functions; the socket and the
// decision of when to send what live elsewhere.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

namespace transcription::Muse {

enum class Mode { pushToTalk, endpointing, diarization };
QString rawValue(Mode mode);  // "PUSH_TO_TALK", "ENDPOINTING", "DIARIZATION"
std::optional<Mode> modeFromRawValue(const QString& raw);

// The first message of every stream.
struct Handshake {
    struct Authorization {
        QString accessToken;
        friend bool operator==(const Authorization&, const Authorization&) = default;
    };
    Authorization authorization;
    QString audioEncoding;
    QString model;
    Mode mode = Mode::endpointing;
    QString partialMode;
    bool emitAudioProgress = true;
    std::optional<QStringList> keywords;      // key left out when absent
    std::optional<QStringList> languageBias;  // key left out when absent

    // Keys sorted at every level, no white space.
    QString json() const;
    friend bool operator==(const Handshake&, const Handshake&) = default;
};

// The handshake for one stream. Empty lists leave their keys out.
Handshake handshake(const QString& apiKey, Mode mode, const QStringList& keywords, const QStringList& languageBias);
QString handshakeJSON(const QString& apiKey, Mode mode, const QStringList& keywords, const QStringList& languageBias);

// Sent once to end a stream, after the framer's remainder.
inline constexpr char kEndStreamMessage[] = R"({"type":"endStream"})";

// The vendor's own realtime address. Never connected to: a relay address that
// cannot be formed means no cloud endpoint at all (the session token must not
// reach another origin).
QUrl realtimeURL();

// Events; all times are milliseconds of audio as the service counts them on this stream.
struct HandshakeAck {
    QString sessionId;
    friend bool operator==(const HandshakeAck&, const HandshakeAck&) = default;
};
struct Transcript {
    QString text;
    bool final = false;
    std::int64_t audioMs = 0;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct SpeechStart {
    std::int64_t turnId = -1;
    std::int64_t audioMs = 0;
    friend bool operator==(const SpeechStart&, const SpeechStart&) = default;
};
struct SpeechEnd {
    std::int64_t turnId = -1;
    std::int64_t audioMs = 0;
    friend bool operator==(const SpeechEnd&, const SpeechEnd&) = default;
};
struct SpeechComplete {
    std::int64_t turnId = -1;
    QString text;
    std::int64_t audioMs = 0;
    friend bool operator==(const SpeechComplete&, const SpeechComplete&) = default;
};
struct Speaker {
    QString label;
    std::int64_t audioMs = 0;
    friend bool operator==(const Speaker&, const Speaker&) = default;
};
struct AudioProgress {
    std::int64_t audioMs = 0;
    friend bool operator==(const AudioProgress&, const AudioProgress&) = default;
};
struct Error {
    QString message;
    std::optional<QString> code;
    friend bool operator==(const Error&, const Error&) = default;
};
struct Unknown {
    QString type;
    friend bool operator==(const Unknown&, const Unknown&) = default;
};

using Event = std::variant<HandshakeAck, Transcript, SpeechStart, SpeechEnd, SpeechComplete, Speaker, AudioProgress,
                           Error, Unknown>;

// One received text message as an event, or nothing when it cannot be read:
// not a JSON object, a known key of the wrong type, a "turnId" that is not a
// whole number, or a time that is not finite or does not fit 64 bits.
std::optional<Event> decode(const QString& text);

// Cuts one track's byte stream into frames of `frameBytes`; a frame may join
// the end of one run and the start of the next.
struct Framer {
    static constexpr std::int64_t kFrameBytes = 2560;  // 80 ms of capture audio

    std::int64_t frameBytes = kFrameBytes;
    QByteArray buffer;

    // The complete frames now available, in stream order (possibly none).
    QList<QByteArray> append(QByteArrayView bytes);
    // What is left, emptying the buffer; nothing when it is empty.
    std::optional<QByteArray> flush();

    friend bool operator==(const Framer&, const Framer&) = default;
};

}  // namespace transcription::Muse
