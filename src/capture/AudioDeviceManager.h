#pragma once
// The computer's microphones, the system's default one, and the user's choice,
// kept current while devices come and go. The choice lives in memory only:
// every launch starts with the system default.
//
// A device's id is its sound-server index + 1 (0 means none), its uid the
// source's name, its name the source's description. Monitors of outputs are
// not microphones and are not listed.
#include "platform/audio/SoundServer.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <vector>

namespace capture {

struct AudioInputDevice {
    std::uint32_t id = 0;
    QString uid;   // never empty
    QString name;  // the uid when the device has no name
    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

namespace AudioDeviceHelpers {
// Drops later entries with an id already seen, then sorts by name (localised,
// ignoring case), equal names by id.
std::vector<AudioInputDevice> normalized(std::vector<AudioInputDevice> devices);
}  // namespace AudioDeviceHelpers

class AudioDeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<capture::AudioInputDevice> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(std::optional<quint32> defaultDeviceID READ defaultDeviceID NOTIFY defaultDeviceIDChanged)
    Q_PROPERTY(std::optional<quint32> selectedDeviceID READ selectedDeviceID WRITE setSelectedDeviceID NOTIFY
                   selectedDeviceIDChanged)

public:
    explicit AudioDeviceManager(platform::audio::SoundServer& server = platform::audio::SoundServer::shared(),
                                QObject* parent = nullptr);

    const std::vector<AudioInputDevice>& devices() const { return devices_; }
    std::optional<quint32> defaultDeviceID() const { return defaultDeviceID_; }
    std::optional<quint32> selectedDeviceID() const { return selectedDeviceID_; }
    void setSelectedDeviceID(std::optional<quint32> id);
    bool running() const { return running_; }

    // Once: reads the devices and follows changes from then on.
    void start();
    // Re-reads devices and default, and drops a selection whose device is gone.
    void refresh();

    // "system default" for none; the device's name; else "device <id>".
    static QString displayName(std::optional<quint32> id,
                               platform::audio::SoundServer& server = platform::audio::SoundServer::shared());
    static quint32 idOfSourceIndex(std::uint32_t index) { return index + 1; }
    static std::optional<std::uint32_t> sourceIndexOf(std::optional<quint32> id) {
        if (!id || *id == 0) return std::nullopt;
        return *id - 1;
    }

Q_SIGNALS:
    void devicesChanged();
    void defaultDeviceIDChanged();
    void selectedDeviceIDChanged();

private:
    platform::audio::SoundServer& server_;
    std::vector<AudioInputDevice> devices_;
    std::optional<quint32> defaultDeviceID_;
    std::optional<quint32> selectedDeviceID_;
    bool running_ = false;
    platform::audio::Subscription deviceListListener_;
    platform::audio::Subscription defaultInputListener_;
};

}  // namespace capture
