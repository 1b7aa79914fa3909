/*
 * Turns sound-server events into a microphone list, a default and a selection. onServerChange()
 * translates an event into an Update, schedule() queues it, and a single followUpdates() coroutine
 * takes the updates in order, asks the server through questions_ where needed, and stores the
 * result in sources_ and defaultSourceName_. After each update publish() derives the public state
 * from those two and emits the differences. Changes are followed only once start() has subscribed.
 */
#include "capture/AudioDeviceManager.h"

#include "core/SerialQueue.h"

#include <QCollator>
#include <QPointer>

#include <algorithm>
#include <set>
#include <utility>

namespace capture {

using namespace platform::audio;

// The first entry with an id wins. Ids 3 "usb", 1 "USB", 3 "x" become 1 "USB", 3 "usb": the second
// 3 is dropped, the names compare equal without case, and the lower id goes first.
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

AudioDeviceManager::AudioDeviceManager(SoundServer& server, QObject* parent)
    : QObject(parent),
      server_(server),
      questions_(std::make_unique<core::SerialQueue>(QStringLiteral("ai.quillmere.audio-devices"))) {}

// Defined here because the header only declares SerialQueue, and destroying the unique_ptr needs
// the complete type.
AudioDeviceManager::~AudioDeviceManager() = default;

// The id is not checked against the list here; one that is not listed is dropped by the next
// publish().
void AudioDeviceManager::setSelectedDeviceID(std::optional<quint32> id) {
    if (id == selectedDeviceID_) return;
    selectedDeviceID_ = id;
    Q_EMIT selectedDeviceIDChanged();
}

void AudioDeviceManager::start() {
    if (running_) return;
    running_ = true;
    // Subscribing comes before the first read, so a change that happens between the two still
    // arrives as an event.
    changes_ = server_.subscribe(Facility::source | Facility::server | Facility::connection, this,
                                 [this](const ServerChange& change) { onServerChange(change); });
    refresh();
}

void AudioDeviceManager::refresh() { schedule(Update{Update::Kind::everything}); }

void AudioDeviceManager::onServerChange(const ServerChange& change) {
    const bool gone = change.kind == ChangeKind::removed;
    switch (change.facility) {
    case Facility::source:
        schedule(Update{gone ? Update::Kind::sourceGone : Update::Kind::source, change.index});
        break;
    case Facility::server: schedule(Update{Update::Kind::defaults}); break;
    case Facility::connection: schedule(Update{gone ? Update::Kind::disconnected : Update::Kind::everything}); break;
    default: break;
    }
}

// Only the last waiting update is compared, which keeps the order of different ones: source 4
// twice in a row is asked once, but source 4, gone 4, source 4 stay three updates.
void AudioDeviceManager::schedule(Update update) {
    if (update.kind == Update::Kind::everything) {
        // Read after every event so far: what waits before it is covered.
        updates_.clear();
    } else if (!updates_.empty() && updates_.back() == update) {
        return;  // a burst of the same change
    }
    updates_.push_back(update);
    // One coroutine at a time: a running one also picks up what is pushed while it waits for an
    // answer, so answers are applied in the order of the events.
    if (!following_) {
        following_ = true;
        followUpdates();
    }
}

// The manager may be deleted while this is suspended, so after each co_await self is tested before
// any member is touched. The questions capture the server pointer rather than this, and so do not
// reach into the manager.
QCoro::Task<> AudioDeviceManager::followUpdates() {
    QPointer<AudioDeviceManager> self(this);
    SoundServer* server = &server_;
    while (!updates_.empty()) {
        // Copied and taken off the queue before any co_await, because schedule() may clear or
        // extend updates_ in the meantime. The same change arriving during the question is
        // therefore queued and asked again.
        const Update update = updates_.front();
        updates_.pop_front();
        switch (update.kind) {
        case Update::Kind::everything: {
            auto reading = questions_->run([server] { return std::make_pair(server->sources(), server->defaults()); });
            auto [sources, defaults] = co_await reading;
            if (!self) co_return;
            // Cleared only once the answer is in, so the old cache serves until then.
            sources_.clear();
            for (SourceInfo& source : sources) sources_[source.index] = std::move(source);
            defaultSourceName_ = defaults ? std::optional<QString>(defaults->sourceName) : std::nullopt;
            break;
        }
        case Update::Kind::source: {
            const std::uint32_t index = update.index;
            auto asking = questions_->run([server, index] { return server->sourceByIndex(index); });
            std::optional<SourceInfo> source = co_await asking;
            if (!self) co_return;
            if (source)
                sources_[index] = std::move(*source);
            else
                sources_.erase(index);  // gone again already
            break;
        }
        case Update::Kind::sourceGone: sources_.erase(update.index); break;
        case Update::Kind::defaults: {
            auto asking = questions_->run([server] { return server->defaults(); });
            const std::optional<ServerDefaults> defaults = co_await asking;
            if (!self) co_return;
            defaultSourceName_ = defaults ? std::optional<QString>(defaults->sourceName) : std::nullopt;
            break;
        }
        case Update::Kind::disconnected:
            sources_.clear();
            defaultSourceName_.reset();
            break;
        }
        publish();
        if (!self) co_return;  // a listener may have deleted us
    }
    following_ = false;
}

void AudioDeviceManager::publish() {
    std::vector<AudioInputDevice> found;
    for (const auto& [index, source] : sources_) {
        // Skipped for the list only; the source stays in sources_, where the search for the
        // default below can still find it.
        if (source.isMonitor() || source.format.channels <= 0) continue;
        if (source.name.isEmpty()) continue;
        found.push_back(AudioInputDevice{idOfSourceIndex(index), source.name,
                                         source.description.isEmpty() ? source.name : source.description});
    }
    std::vector<AudioInputDevice> devices = AudioDeviceHelpers::normalized(std::move(found));
    auto listed = [](const std::vector<AudioInputDevice>& list, std::uint32_t id) {
        return std::any_of(list.begin(), list.end(), [id](const AudioInputDevice& d) { return d.id == id; });
    };
    // Compared by id alone and before devices_ is replaced, since both directions need the old
    // list. The copies stay valid for the signals further down.
    std::vector<AudioInputDevice> gone, came;
    for (const AudioInputDevice& d : devices_)
        if (!listed(devices, d.id)) gone.push_back(d);
    for (const AudioInputDevice& d : devices)
        if (!listed(devices_, d.id)) came.push_back(d);
    const bool devicesDiffer = devices != devices_;
    devices_ = std::move(devices);

    // The default may be a monitor, which is no microphone but still the default.
    std::optional<quint32> defaultID;
    // Looked up again at each publish: a default whose source is not in the cache yet gives none,
    // and resolves once that source has been read.
    if (defaultSourceName_ && !defaultSourceName_->isEmpty()) {
        for (const auto& [index, source] : sources_)
            if (source.name == *defaultSourceName_) defaultID = idOfSourceIndex(index);
    }
    const bool defaultDiffers = defaultID != defaultDeviceID_;
    defaultDeviceID_ = defaultID;

    // The list and the default are both stored before the first signal, so a listener that reads
    // them sees the new state.
    for (const AudioInputDevice& d : gone) Q_EMIT deviceRemoved(d);
    for (const AudioInputDevice& d : came) Q_EMIT deviceAdded(d);
    if (devicesDiffer) Q_EMIT devicesChanged();
    if (defaultDiffers) Q_EMIT defaultDeviceIDChanged();

    if (selectedDeviceID_ && !listed(devices_, *selectedDeviceID_)) setSelectedDeviceID(std::nullopt);
}

// Asks the server directly on the calling thread, not through questions_. Id 5 looks up source
// index 4 and reads "device 5" when that source is missing or has no description; id 0 counts as
// none.
QString AudioDeviceManager::displayName(std::optional<quint32> id, SoundServer& server) {
    const auto index = sourceIndexOf(id);
    if (!index) return QStringLiteral("system default");
    if (const auto source = server.sourceByIndex(*index); source && !source->description.isEmpty())
        return source->description;
    return QStringLiteral("device ") + QString::number(*id);
}

}  // namespace capture

#include "moc_AudioDeviceManager.cpp"  // meta-object code, compiled with this file
