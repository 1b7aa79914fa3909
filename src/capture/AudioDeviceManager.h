#pragma once
// The computer's microphones, the system's default one, and the user's choice,
// kept current while devices come and go. The choice lives in memory only:
// every launch starts with the system default.
//
// A device's id is its sound-server index + 1 (0 means none), its uid the
// source's name, its name the source's description. Monitors of outputs are
// not microphones and are not listed.
//
// The list is a cache kept from the server's change events: a source that
// comes or changes is asked for, one that goes is dropped, the default is read
// again when the server's settings change, and everything when the connection
// comes back. The questions, each a round trip to a server that may be slow,
// are asked on a queue of their own, one at a time in the order of the events,
// never on the main thread.
#include "platform/audio/SoundServer.h"

#include <QObject>

#include <QCoroTask>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace core {
class SerialQueue;
}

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
    ~AudioDeviceManager() override;  // waits for a question under way

    const std::vector<AudioInputDevice>& devices() const { return devices_; }
    std::optional<quint32> defaultDeviceID() const { return defaultDeviceID_; }
    std::optional<quint32> selectedDeviceID() const { return selectedDeviceID_; }
    void setSelectedDeviceID(std::optional<quint32> id);
    bool running() const { return running_; }

    // Once: reads the devices in the background and follows changes from then on.
    void start();
    // Reads devices and default again in the background; a selection whose
    // device is gone by then is dropped.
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
    // One per microphone that came or went; devicesChanged follows, once per
    // change of the list (a renamed device gives only devicesChanged).
    void deviceAdded(const capture::AudioInputDevice& device);
    void deviceRemoved(const capture::AudioInputDevice& device);
    void devicesChanged();
    void defaultDeviceIDChanged();
    void selectedDeviceIDChanged();

private:
    // What an event asks of the cache, in the order the events came.
    struct Update {
        enum class Kind { everything, source, sourceGone, defaults, disconnected };
        Kind kind = Kind::everything;
        std::uint32_t index = 0;  // source, sourceGone
        friend bool operator==(const Update&, const Update&) = default;
    };

    void onServerChange(const platform::audio::ServerChange& change);
    void schedule(Update update);
    QCoro::Task<> followUpdates();
    // Brings the list, the default and the selection in line with the cache
    // and says what changed.
    void publish();

    platform::audio::SoundServer& server_;
    std::unique_ptr<core::SerialQueue> questions_;
    std::map<std::uint32_t, platform::audio::SourceInfo> sources_;  // every source, monitors too
    std::optional<QString> defaultSourceName_;                      // none: not known or no server
    std::deque<Update> updates_;                                    // waiting to be applied
    bool following_ = false;                                        // followUpdates() runs
    std::vector<AudioInputDevice> devices_;
    std::optional<quint32> defaultDeviceID_;
    std::optional<quint32> selectedDeviceID_;
    bool running_ = false;
    platform::audio::Subscription changes_;
};

}  // namespace capture
