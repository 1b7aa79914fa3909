#include "platform/audio/SoundServer.h"

#include "platform/audio/PulseSoundServer.h"

#include <algorithm>

namespace platform::audio {

QString message(AudioError error) {
    switch (error) {
    case AudioError::serverUnreachable: return QStringLiteral("The sound server cannot be reached.");
    case AudioError::noSuchDevice: return QStringLiteral("The audio device is not available.");
    case AudioError::invalidFormat: return QStringLiteral("The audio format is not supported.");
    case AudioError::streamFailed: return QStringLiteral("The sound server refused the recording.");
    case AudioError::timedOut: return QStringLiteral("The sound server did not answer in time.");
    }
    return {};
}

AudioException::AudioException(AudioError error, const QString& detail)
    : std::runtime_error((detail.isEmpty() ? message(error) : message(error) + QStringLiteral(" (") + detail + QLatin1Char(')'))
                             .toStdString()),
      error_(error),
      description_(QString::fromStdString(what())) {}

// ---- ChangeHub -------------------------------------------------------------

Subscription ChangeHub::add(FacilityMask mask, QObject* context, Listener listener) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const Entry& e) { return !e.alive->load() || e.context.isNull(); }),
                   entries_.end());
    entries_.push_back(Entry{mask, context, std::make_shared<Listener>(std::move(listener)), alive});
    return Subscription(alive);
}

void ChangeHub::publish(const ServerChange& change) {
    std::vector<Entry> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_)
            if (e.mask.contains(change.facility) && e.alive->load() && !e.context.isNull()) targets.push_back(e);
    }
    for (const auto& e : targets) {
        QObject* context = e.context.data();
        if (!context) continue;
        // The subscriber may unsubscribe before this runs; `alive` is checked
        // on the subscriber's own thread, where it is also cleared.
        QMetaObject::invokeMethod(
            context,
            [listener = e.listener, alive = e.alive, change] {
                if (alive->load()) (*listener)(change);
            },
            Qt::QueuedConnection);
    }
}

bool ChangeHub::hasListeners() const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [](const Entry& e) { return e.alive->load() && !e.context.isNull(); });
}

// ---- SoundServer -----------------------------------------------------------

SoundServer& SoundServer::shared() {
    static PulseSoundServer server;
    return server;
}

std::optional<SourceInfo> SoundServer::sourceByIndex(std::uint32_t index) {
    for (auto& s : sources())
        if (s.index == index) return s;
    return std::nullopt;
}

std::optional<SourceInfo> SoundServer::sourceByName(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    for (auto& s : sources())
        if (s.name == name) return s;
    return std::nullopt;
}

std::optional<SinkInfo> SoundServer::sinkByName(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    for (auto& s : sinks())
        if (s.name == name) return s;
    return std::nullopt;
}

}  // namespace platform::audio
