#pragma once
// Spoken test sentences as 16 kHz mono PCM, made with espeak-ng and sox the
// way the capture would see them: synthesised, played at 48 kHz stereo, and
// converted back (without dither, which flips recognition results).
#include "capture/AudioChunk.h"
#include "platform/PulseTestTools.h"

#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <set>

namespace sttfixtures {

// The voice and speed that PocketSphinx's US-English model recognises reliably.
inline const QString kVoice = QStringLiteral("en-us+klatt");
constexpr int kWordsPerMinute = 140;

// Reliable sentences, measured on this model.
inline const QStringList& sentences() {
    static const QStringList s{QStringLiteral("Let us start with the first item on the agenda."),
                               QStringLiteral("Please send me the report by Friday."),
                               QStringLiteral("The budget for next year is ready.")};
    return s;
}

// A longer script for measuring recall: what people say in a meeting, 68 words.
inline const QStringList& meetingSentences() {
    static const QStringList s{QStringLiteral("Let us start with the first item on the agenda."),
                               QStringLiteral("Please send me the report by Friday."),
                               QStringLiteral("The budget for next year is ready."),
                               QStringLiteral("We need more time to finish the new design."),
                               QStringLiteral("Can you call the customer after lunch today?"),
                               QStringLiteral("I will share the numbers with the whole team this afternoon."),
                               QStringLiteral("The meeting next week moves to Tuesday morning."),
                               QStringLiteral("Thank you all for coming, see you tomorrow.")};
    return s;
}

// 16 kHz mono signed 16-bit PCM of `text`; empty when the tools fail.
inline QByteArray speechPcm(const QString& text, const QString& dir, const QString& name) {
    const QString wav = dir + QLatin1Char('/') + name + QStringLiteral(".wav");
    const QString raw = dir + QLatin1Char('/') + name + QStringLiteral(".raw");
    if (!pulsetest::makeSpeech(text, wav, kVoice, kWordsPerMinute)) return {};
    int rc = 0;
    pulsetest::run(QStringLiteral("sox"),
                   {QStringLiteral("-D"), wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                    QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), raw},
                   &rc);
    QFile f(raw);
    if (rc != 0 || !f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

inline QByteArray silence(double seconds) {
    return QByteArray(static_cast<qsizetype>(std::llround(seconds * 16000)) * 2, '\0');
}

// Seconds from the start of `pcm` to its first clearly audible sample.
inline double onsetSeconds(const QByteArray& pcm, qint16 threshold = 600) {
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + i)) >= threshold) return (i / 2) / 16000.0;
    return -1;
}

// The capture's way of handing over audio: chunks with session time stamps.
inline std::vector<capture::AudioChunk> chunks(const QByteArray& pcm, sessions::Session::Track track,
                                               double startSeconds = 0, double chunkSeconds = 0.1) {
    std::vector<capture::AudioChunk> out;
    const auto bytes = static_cast<qsizetype>(std::llround(chunkSeconds * 16000)) * 2;
    for (qsizetype at = 0; at < pcm.size(); at += bytes) {
        capture::AudioChunk c;
        c.track = track;
        c.pcm = pcm.mid(at, bytes);
        c.timestamp = startSeconds + (at / 2) / 16000.0;
        out.push_back(std::move(c));
    }
    return out;
}

inline QStringList words(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z' ]"));
    return text.toLower().replace(nonWord, QStringLiteral(" ")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// How many of the expected words the recognised text holds (each counted once per occurrence).
inline int matchedWords(const QStringList& expected, QStringList recognised) {
    int matched = 0;
    for (const QString& w : expected) {
        const auto i = recognised.indexOf(w);
        if (i >= 0) {
            ++matched;
            recognised.removeAt(i);
        }
    }
    return matched;
}

// One track's audio: 3 s of silence, then each sentence followed by 1.5 s of silence.
struct TrackAudio {
    QByteArray pcm;
    double firstOnset = 0;  // seconds
    QStringList expected;
};

inline TrackAudio trackAudio(const QStringList& sentences, const QString& dir, const QString& name) {
    TrackAudio a;
    a.pcm = silence(3.0);
    for (int i = 0; i < sentences.size(); ++i) {
        const QByteArray speech = speechPcm(sentences[i], dir, name + QString::number(i));
        if (speech.isEmpty()) return {};
        if (i == 0) a.firstOnset = 3.0 + onsetSeconds(speech);
        a.pcm += speech + silence(1.5);
        a.expected += words(sentences[i]);
    }
    return a;
}

}  // namespace sttfixtures
