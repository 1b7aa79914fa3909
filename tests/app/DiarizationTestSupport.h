#pragma once
// What the diarization and voice tests share: a scripted diarizer, far-end
// audio kept by a real ThemAudioStore and handed over as finalisation hands
// it, notes with far-end lines, and a voice-model provider that counts loads.
#include "app/LiveMeetingTypes.h"
#include "capture/AudioChunk.h"
#include "capture/ThemAudioStore.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/PostHocDiarizer.h"
#include "speakers/VoiceEmbeddingModel.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace diarizetest {

using sessions::Session;
using Span = speakers::Span;

// Answers each call with the next scripted result (a failure once they run
// out); while held, a call answers only once released.
class ScriptedDiarizer final : public speakers::PostHocDiarizer {
public:
    std::deque<Spans> results;
    int calls = 0;  // calls start on the main thread

    void hold() {
        gate_ = std::make_shared<QPromise<void>>();
        gate_->start();
    }
    void release() {
        if (gate_) gate_->finish();
        gate_.reset();
    }

    QCoro::Task<Spans> diarizeFile(QString) override { return answer(); }
    QCoro::Task<Spans> diarize(QByteArray) override { return answer(); }

private:
    QCoro::Task<Spans> answer() {
        ++calls;
        Spans result;
        if (!results.empty()) {
            result = std::move(results.front());
            results.pop_front();
        }
        if (gate_) {
            QFuture<void> released = gate_->future();
            co_await released;
        }
        co_return result;
    }

    std::shared_ptr<QPromise<void>> gate_;
};

// The model of this computer, with an identity projection; every load counted.
class CountingVoiceModel final : public speakers::VoiceEmbeddingModelProvider {
public:
    std::atomic<int> loads = 0;
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        ++loads;
        // A copy: QCoro moves from a non-const lvalue given to co_return.
        std::shared_ptr<speakers::VoiceEmbeddingModel> model = model_;
        co_return model;
    }

private:
    std::shared_ptr<speakers::VoiceEmbeddingModel> model_ = std::make_shared<speakers::DspVoiceEmbeddingModel>(
        speakers::DspVoiceEmbeddingModel::Parameters{}, speakers::DspVoiceEmbeddingModel::Projection::identity());
};

inline QString themAudioFolder(const QString& baseDirectory) {
    return sessions::SessionStore::applicationFolder(baseDirectory) + QStringLiteral("/them-audio");
}

// Far-end audio heard from `startAt` s of the session clock, kept in one-second
// chunks by a real store (`pcm` when given, else a steady sound), and handed
// over as finalisation hands it: timeline and cap read, then finish().
inline app::FinishedRecording keptFarEnd(const QString& baseDirectory, const QString& id, double seconds,
                                         double startAt = 0, QByteArray pcm = {},
                                         double capSeconds = capture::ThemAudioStore::kRecordingCapSeconds) {
    constexpr int kSecond = capture::CaptureFormat::bytesPerSecond;
    if (pcm.isEmpty()) {
        pcm = QByteArray(static_cast<qsizetype>(seconds * kSecond), Qt::Uninitialized);
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
            const auto sample = static_cast<std::int16_t>((i / 2) % 64 < 32 ? 6000 : -6000);
            pcm[i] = static_cast<char>(sample & 0xff);
            pcm[i + 1] = static_cast<char>((sample >> 8) & 0xff);
        }
    }
    capture::ThemAudioStore store(themAudioFolder(baseDirectory), id, capSeconds);
    for (qsizetype at = 0, n = 0; at < pcm.size(); at += kSecond, ++n) {
        capture::AudioChunk chunk;
        chunk.track = Session::Track::them;
        chunk.timestamp = startAt + static_cast<double>(n);
        chunk.pcm = pcm.mid(at, kSecond);
        store.append(chunk);
    }
    app::FinishedRecording finished;
    finished.id = id;
    finished.timeline = store.timeline();
    finished.reachedCap = store.reachedCap();
    finished.farEndFile = store.finish();
    return finished;
}

inline Session::Segment farEndLine(std::int64_t startMs, std::int64_t endMs,
                                   std::optional<std::int64_t> speakerId = std::nullopt, QString speaker = {}) {
    Session::Segment line;
    line.track = Session::Track::them;
    line.startMs = startMs;
    line.endMs = endMs;
    line.text = QStringLiteral("said at %1").arg(startMs);
    line.speakerId = speakerId;
    line.speaker = speaker.isEmpty() ? QStringLiteral("Them") : std::move(speaker);
    return line;
}

// A stored note with these far-end lines.
inline Session noteWithLines(const QString& id, std::vector<Session::Segment> lines) {
    Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    s.id = id;
    s.title = QStringLiteral("Note ") + id;
    s.segments = std::move(lines);
    return s;
}

}  // namespace diarizetest
