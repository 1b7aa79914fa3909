#pragma once
// A loaded recognition model that opens streaming sessions, and one such
// session. The on-device transcriber works against these so tests can script them.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace transcription {

struct SpeechStreamResult {
    struct Segment {
        double start = 0;  // seconds of audio fed to this stream
        double end = 0;
        QString text;  // as the recognizer wrote it
        std::optional<std::int64_t> speakerId;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    std::vector<Segment> segments;  // confirmed in this result
    QString hypothesis;             // the unconfirmed tail; empty when none
    friend bool operator==(const SpeechStreamResult&, const SpeechStreamResult&) = default;
};

struct SpeechStreamError {
    QString description;
};

// One open streaming session; shared, never copied.
class SpeechStream {
public:
    virtual ~SpeechStream() = default;
    // Mono 16 kHz samples, full scale ±1.0, in order; never blocks.
    virtual void append(std::vector<float> samples) = 0;
    // Ends the input and lets the last results arrive; may block for a while.
    virtual void finish() = 0;
};

class SpeechModel {
public:
    using ResultCallback = std::function<void(const SpeechStreamResult&)>;
    // Called exactly once when the stream's results end; no error for a clean end.
    using EndCallback = std::function<void(const std::optional<SpeechStreamError>&)>;

    virtual ~SpeechModel() = default;
    // Nothing when no model is available.
    virtual std::shared_ptr<SpeechStream> openStream(ResultCallback onResult, EndCallback onEnd) = 0;
    // Makes sure the model is loaded; may block for the whole load.
    virtual void prewarm() = 0;
};

}  // namespace transcription
