#pragma once
// Answers, for the onboarding and the settings' "Test system audio" row:
// can a whole-system tap be opened, and does anything audible come through it?
// A short-lived tap listens for 1.2 s from its first audio; the whole test
// gives up after 20 s.
#include "capture/SystemAudioTap.h"
#include "core/Clock.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace capture {

struct SystemAudioProbeOutcome {
    enum class Kind {
        blocked,   // the tap could not be opened; `message` says why
        opened,    // the tap ran, but nothing louder than the threshold came through
        timedOut,  // no answer within the time limit
        confirmed  // the tap ran and something audible came through
    };
    Kind kind = Kind::opened;
    QString message;  // for `blocked` only

    static SystemAudioProbeOutcome blocked(const QString& message) { return {Kind::blocked, message}; }
    static SystemAudioProbeOutcome opened() { return {Kind::opened, {}}; }
    static SystemAudioProbeOutcome timedOut() { return {Kind::timedOut, {}}; }
    static SystemAudioProbeOutcome confirmed() { return {Kind::confirmed, {}}; }
    friend bool operator==(const SystemAudioProbeOutcome&, const SystemAudioProbeOutcome&) = default;
};

// Shared with the attempt, which can outlive the caller's wait (a server that
// does not answer): the server and the clock live until the attempt is over.
struct SystemAudioProbeServices {
    std::shared_ptr<platform::audio::SoundServer> server;  // the shared server when unset
    std::shared_ptr<core::Clock> clock;                    // times the limit; the system clock when unset
};

class SystemAudioProbe {
public:
    using Outcome = SystemAudioProbeOutcome;
    using Services = SystemAudioProbeServices;

    static constexpr std::int64_t kListenMs = 1200;      // from the first audio handed over
    static constexpr std::int64_t kFirstAudioMs = 5000;  // longest wait for that first audio
    static constexpr std::int64_t kTimeLimitMs = 20000;
    // A converted sample louder than this (in absolute value) counts as audible.
    static constexpr int kAudibleSample = 64;

    // Never fails. Call on the main thread. The first of the attempt and the
    // time limit decides; an attempt that loses still finishes (and closes its
    // tap) in the background.
    static QCoro::Task<Outcome> run(Services services = {});

    // One attempt, without a time limit; blocks the calling thread for the
    // listening window. Any thread but the main one.
    static Outcome probe(const Services& services);

    // Whether capture-format PCM holds a sample louder than kAudibleSample.
    static bool audible(QByteArrayView pcm);
};

}  // namespace capture
