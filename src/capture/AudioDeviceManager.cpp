#include "capture/AudioDeviceManager.h"

#include <QCollator>

#include <algorithm>
#include <set>

namespace capture {

using namespace platform::audio;

std::vector<AudioInputDevice> AudioDeviceHelpers::normalized(std::vector<AudioInputDevice> devices) {
    std::set<std::uint32_t> seen;
    std::vector<AudioInputDevice> unique;
    for (auto& d : devices)
        if (seen.insert(d.id).second) unique.push_back(std::move(d));
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(unique.begin(), unique.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        const int c = collator.compare(a.name, b.name);
        return c != 0 ? c < 0 : a.id < b.id;
    });
    return unique;
}

AudioDeviceManager::AudioDeviceManager(SoundServer& server, QObject* parent) : QObject(parent), server_(server) {}

void AudioDeviceManager::setSelectedDeviceID(std::optional<quint32> id) {
    if (id == selectedDeviceID_) return;
    selectedDeviceID_ = id;
    Q_EMIT selectedDeviceIDChanged();
}

void AudioDeviceManager::start() {
    if (running_) return;
    running_ = true;
    refresh();
    deviceListListener_ =
        server_.subscribe(Facility::source | Facility::connection, this, [this](const ServerChange&) { refresh(); });
    defaultInputListener_ = server_.subscribe(Facility::server, this, [this](const ServerChange&) { refresh(); });
}

void AudioDeviceManager::refresh() {
    const auto sources = server_.sources();
    std::vector<AudioInputDevice> found;
    for (const auto& source : sources) {
        if (source.isMonitor() || source.format.channels <= 0) continue;
        if (source.name.isEmpty()) continue;
        found.push_back(AudioInputDevice{idOfSourceIndex(source.index), source.name,
                                         source.description.isEmpty() ? source.name : source.description});
    }
    auto devices = AudioDeviceHelpers::normalized(std::move(found));
    const bool devicesDiffer = devices != devices_;
    devices_ = std::move(devices);

    std::optional<quint32> defaultID;
    if (const auto defaults = server_.defaults()) {
        for (const auto& source : sources)
            if (!defaults->sourceName.isEmpty() && source.name == defaults->sourceName)
                defaultID = idOfSourceIndex(source.index);
    }
    const bool defaultDiffers = defaultID != defaultDeviceID_;
    defaultDeviceID_ = defaultID;

    if (devicesDiffer) Q_EMIT devicesChanged();
    if (defaultDiffers) Q_EMIT defaultDeviceIDChanged();

    if (selectedDeviceID_ && std::none_of(devices_.begin(), devices_.end(),
                                          [&](const AudioInputDevice& d) { return d.id == *selectedDeviceID_; })) {
        setSelectedDeviceID(std::nullopt);
    }
}

QString AudioDeviceManager::displayName(std::optional<quint32> id, SoundServer& server) {
    const auto index = sourceIndexOf(id);
    if (!index) return QStringLiteral("system default");
    if (const auto source = server.sourceByIndex(*index); source && !source->description.isEmpty())
        return source->description;
    return QStringLiteral("device ") + QString::number(*id);
}

}  // namespace capture

#include "moc_AudioDeviceManager.cpp"  // meta-object code, compiled with this file
