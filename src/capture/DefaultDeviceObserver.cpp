#include "capture/DefaultDeviceObserver.h"

namespace capture {

using namespace platform::audio;

DefaultDeviceObserver::DefaultDeviceObserver(Kind kind, SoundServer& server, QObject* parent)
    : QObject(parent),
      kind_(kind),
      server_(server) {}

std::optional<quint32> DefaultDeviceObserver::readDefault(Kind kind, SoundServer& server) {
    const auto defaults = server.defaults();
    if (!defaults) return std::nullopt;
    if (kind == Kind::input) {
        if (const auto source = server.sourceByName(defaults->sourceName)) return source->index + 1;
    } else {
        if (const auto sink = server.sinkByName(defaults->sinkName)) return sink->index + 1;
    }
    return std::nullopt;
}

void DefaultDeviceObserver::start(std::function<void()> onChange) {
    if (listener_.active()) return;
    onChange_ = std::move(onChange);
    lastKnownID_ = readDefault(kind_, server_);
    // Defaults are server changes; a reconnected server may have new ones. A
    // source coming can make the named default input resolvable (a capture
    // waiting for one needs that); outputs follow server changes only.
    const FacilityMask mask = kind_ == Kind::input ? Facility::server | Facility::connection | Facility::source
                                                   : Facility::server | Facility::connection;
    listener_ = server_.subscribe(mask, this, [this](const ServerChange&) { check(); });
}

void DefaultDeviceObserver::forget() { lastKnownID_.reset(); }

void DefaultDeviceObserver::stop() {
    listener_.reset();
    onChange_ = nullptr;
}

void DefaultDeviceObserver::check() {
    const auto current = readDefault(kind_, server_);
    // An unreadable default is no change: a busy server that misses one
    // answer must not cause a rebuild onto the same device.
    if (!current || current == lastKnownID_) return;
    lastKnownID_ = current;
    if (onChange_) onChange_();
}

}  // namespace capture
