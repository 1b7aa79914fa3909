#pragma once
// Follows the sound server's default input (source) or output (sink) and calls
// back on the main thread when it becomes a different device. Repeated
// notifications for the same device are ignored, and so is a default that
// cannot be read (none, or a name no device has).
#include "platform/audio/SoundServer.h"

#include <QObject>

#include <functional>
#include <optional>

namespace capture {

class DefaultDeviceObserver : public QObject {
public:
    enum class Kind { input, output };

    DefaultDeviceObserver(Kind kind, platform::audio::SoundServer& server, QObject* parent = nullptr);

    // The current default as a device id (index + 1); absent when there is none
    // or it cannot be read.
    static std::optional<quint32> readDefault(Kind kind, platform::audio::SoundServer& server);

    void start(std::function<void()> onChange);  // once; later calls do nothing until stop()
    void stop();
    // The next default read counts as a change, whichever device it is: for a
    // caller that found no default and waits for one.
    void forget();
    std::optional<quint32> lastKnownID() const { return lastKnownID_; }

private:
    void check();

    Kind kind_;
    platform::audio::SoundServer& server_;
    std::function<void()> onChange_;
    std::optional<quint32> lastKnownID_;
    platform::audio::Subscription listener_;
};

}  // namespace capture
