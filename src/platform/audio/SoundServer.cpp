/*
 * Turns audio errors into readable text, passes server changes on to subscribers, and answers
 * single-device lookups by scanning the full device lists. publish() checks a change against each
 * entry's mask and queues it to the event loop of that entry's context object, so a listener runs
 * on its own thread. The entries sit behind one mutex in a state object, which the cancel
 * functions reach through a weak pointer.
 */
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
    // Reached only when the value matches none of the cases above; the text is then empty.
    return {};
}

// With the detail "hw1", noSuchDevice reads "The audio device is not available. (hw1)"; an empty
// detail adds no brackets.
AudioException::AudioException(AudioError error, const QString& detail)
    : DescribedError(detail.isEmpty() ? message(error)
                                      : message(error) + QStringLiteral(" (") + detail + QLatin1Char(')')),
      error_(error) {}

// ---- ChangeHub -------------------------------------------------------------

ChangeHub::ChangeHub() : state_(std::make_shared<State>()) {}

Subscription ChangeHub::add(FacilityMask mask, QObject* context, Listener listener) {
    // One flag shared by the entry, the calls already queued for it and the cancel function.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->entries.push_back(Entry{id, mask, context, std::make_shared<Listener>(std::move(listener)), alive});
    }
    // Weak, so a subscription that outlives the hub does not keep the entries alive; cancelling
    // then only clears the flag.
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id, alive] {
        alive->store(false);
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            auto& entries = state->entries;
            entries.erase(std::remove_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; }),
                          entries.end());
        }
    });
}

void ChangeHub::publish(const ServerChange& change) {
    // Posting under the lock: once a subscription is cancelled (which takes
    // the lock), nothing touches its context any more.
    std::lock_guard lock(state_->mutex);
    for (const auto& e : state_->entries) {
        if (!e.mask.contains(change.facility)) continue;
        // The QPointer turns null once the context is destroyed, while the entry itself stays
        // until its subscription is cancelled.
        QObject* context = e.context.data();
        if (!context) continue;
        // Changes already posted when the subscription is cancelled are
        // dropped on the subscriber's own thread, where `alive` is cleared.
        QMetaObject::invokeMethod(
            context,
            [listener = e.listener, alive = e.alive, change] {
                // The queued call shares ownership of the listener, so erasing the entry meanwhile
                // does not destroy it.
                if (alive->load()) (*listener)(change);
            },
            Qt::QueuedConnection);
    }
}

bool ChangeHub::hasListeners() const {
    std::lock_guard lock(state_->mutex);
    // An entry whose context is gone no longer counts, even though it is still in the list.
    return std::any_of(state_->entries.begin(), state_->entries.end(),
                       [](const Entry& e) { return !e.context.isNull(); });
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
    // No device can match an empty name, so the round trip to the server is spared.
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
