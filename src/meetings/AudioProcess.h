#pragma once
// The client processes of the sound server, as the meeting detector sees
// them: every process behind a recording (source output) or a playback (sink
// input), whether it is recording a microphone, and how it is named.
#include "platform/audio/SoundServer.h"

#include <QString>

#include <compare>
#include <optional>
#include <vector>

namespace meetings {

// A process is keyed by its pid; a stream without one stands for a process of its own.
struct ProcessKey {
    enum class Kind { pid, sourceOutput, sinkInput };
    Kind kind = Kind::pid;
    qint64 value = 0;
    friend auto operator<=>(const ProcessKey&, const ProcessKey&) = default;
};

struct AudioProcess {
    ProcessKey key;
    std::optional<qint64> pid;
    QString bundleID;  // application identifier of its first identified stream; empty when none
    QString applicationName;
    // Recording a microphone: an uncorked source output on a source that is not a monitor.
    bool runningInput = false;

    // How log lines name it: the bundle id, else "pid-<pid>" or "pid-?".
    QString label() const;
    // application.name, else the last dotted part of the bundle id, else "Unknown app".
    QString displayName() const;
};

struct AudioProcessList {
    AudioProcessList() = delete;

    // Every process in the order its first stream is listed (recordings first).
    // A process with `ownPid` carries `ownBundleID`. Empty when the server
    // cannot be asked.
    static std::vector<AudioProcess> read(platform::audio::SoundServer& server, std::optional<qint64> ownPid,
                                          const QString& ownBundleID);
};

}  // namespace meetings
