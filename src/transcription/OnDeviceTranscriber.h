#pragma once
// Live transcription on this computer: one streaming session per track over
// the shared speech model, results timed on the session clock, the live
// hypothesis and statistics, and reopening of streams that die, up to a limit.
#include "capture/TrackTimeline.h"
#include "core/Clock.h"
#include "core/SerialQueue.h"
#include "transcription/SpeechModel.h"
#include "transcription/SttStats.h"
#include "transcription/Transcriber.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace transcription {

class OnDeviceTranscriber final : public Transcriber, public std::enable_shared_from_this<OnDeviceTranscriber> {
    struct Passkey {};

public:
    using Track = sessions::Session::Track;
    using StatsCallback = std::function<void(const SttStats&)>;
    using HypothesisCallback = std::function<void(Track, const QString&)>;
    using DiagnosticCallback = std::function<void(const QString&)>;

    static constexpr const char* kQueueLabel = "ai.quillmere.stt.inference";

    // Queues the model's prewarm() at once, so every stream opening waits behind it.
    static std::shared_ptr<OnDeviceTranscriber> create(std::shared_ptr<SpeechModel> model, double sampleRate = 16000,
                                                       int maxStreamRestarts = 5,
                                                       core::Clock& clock = core::Clock::system());
    OnDeviceTranscriber(Passkey, std::shared_ptr<SpeechModel> model, double sampleRate, int maxStreamRestarts,
                        core::Clock& clock);
    ~OnDeviceTranscriber() override;

    // Optional callbacks, called on whatever thread produces them.
    void setOnStats(StatsCallback cb);
    void setOnHypothesis(HypothesisCallback cb);
    void setOnDiagnostic(DiagnosticCallback cb);

    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override;
    void finish() override;
    void waitUntilDrained() override;  // not on the inference queue

    SttStats stats() const;
    std::int64_t maxPendingSamples() const { return maxPendingSamples_; }

    static QString trackName(Track track);

private:
    void openStream(Track t);
    void handle(const SpeechStreamResult& r, Track t);
    void handleStreamEnded(Track t, std::int64_t generation, const std::optional<SpeechStreamError>& error);
    SttTrackStats& statsOf(Track t);
    void publish(const std::optional<SttStats>& copy) const;
    void diagnose(const QString& sentence) const;

    const std::shared_ptr<SpeechModel> model_;
    const double sampleRate_;
    const int maxStreamRestarts_;
    const std::int64_t maxPendingSamples_;
    core::Clock& clock_;

    mutable std::mutex lock_;
    std::map<Track, std::shared_ptr<SpeechStream>> streams_;
    std::set<Track> opening_;
    std::set<Track> failed_;
    std::map<Track, std::deque<float>> pending_;  // a deque: the 120 s bound trims its front
    std::map<Track, capture::TrackTimeline> timelines_;
    std::map<Track, std::int64_t> streamGeneration_;
    std::map<Track, std::int64_t> restartCounts_;
    SegmentCallback onSegment_;
    bool finished_ = false;
    SttStats stats_;
    std::optional<core::Date> lastStatsPublishAt_;  // none: the distant past
    StatsCallback onStats_;
    HypothesisCallback onHypothesis_;
    DiagnosticCallback onDiagnostic_;

    std::unique_ptr<core::SerialQueue> inferenceQueue_;  // last: stopped first
};

}  // namespace transcription
