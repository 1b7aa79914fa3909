/*
 * Puts a MicUsageEngine on a thread of its own and passes calls in and callbacks out through
 * queued invocations. Calls reach the engine in the order they were made and return before they
 * take effect. Callbacks run on the thread this object lives on, so that thread needs a running
 * event loop. The end watch adds a generation number, shared with the posted callbacks, to drop
 * those of a watch no longer current.
 */
#include "meetings/PulseMicUsageMonitor.h"

#include "meetings/MicUsageEngine.h"

#include <QCoreApplication>
#include <QThread>

namespace meetings {

PulseMicUsageMonitor::PulseMicUsageMonitor() : PulseMicUsageMonitor(Options{}) {}

PulseMicUsageMonitor::PulseMicUsageMonitor(Options options)
    : liveWatch_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    MicUsageEngine::Services services;
    services.server = options.server ? options.server : &platform::audio::SoundServer::shared();
    services.clock = options.clock ? options.clock : &core::Clock::system();
    services.ownPid = options.ownPid ? options.ownPid : std::optional<qint64>(QCoreApplication::applicationPid());
    services.ownBundleID = options.ownBundleID;
    services.post = [this](std::function<void()> fn) {
        // With this object as context, Qt discards calls still waiting when it is destroyed.
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    services.postForWatch = [this, live = liveWatch_](std::uint64_t generation, std::function<void()> fn) {
        // Judged on arrival: a callback posted just before the watch was
        // cancelled or re-armed must not reach the next recording.
        QMetaObject::invokeMethod(
            this,
            [live, generation, fn = std::move(fn)] {
                if (live->load() == generation) fn();
            },
            Qt::QueuedConnection);
    };
    // Created without a parent, because Qt does not move an object that has one to another thread.
    engine_ = new MicUsageEngine(std::move(services));
    if (!options.onCallerThread) {
        thread_ = new QThread();
        thread_->setObjectName(QString::fromLatin1(kThreadName));
        engine_->moveToThread(thread_);
        thread_->start();
    }
}

PulseMicUsageMonitor::~PulseMicUsageMonitor() {
    if (thread_) {
        // The subscription and the timers belong to the monitor thread: end
        // them there, then bring the engine home to be deleted.
        QMetaObject::invokeMethod(
            engine_,
            [engine = engine_, home = thread()] {
                engine->shutdown();
                engine->moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete thread_;
    }
    // Without a thread of its own, the engine is shut down by its destructor here.
    delete engine_;
}

void PulseMicUsageMonitor::onEngine(std::function<void(MicUsageEngine&)> work) {
    QMetaObject::invokeMethod(
        engine_, [engine = engine_, work = std::move(work)] { work(*engine); }, Qt::QueuedConnection);
}

void PulseMicUsageMonitor::start(DetectHandler onDetect) {
    onEngine([onDetect = std::move(onDetect)](MicUsageEngine& e) mutable { e.start(std::move(onDetect)); });
}

void PulseMicUsageMonitor::stop() {
    onEngine([](MicUsageEngine& e) { e.stop(); });
}

void PulseMicUsageMonitor::watchSourceIdle(IdleHandler onSourceIdle) {
    onEngine([onSourceIdle = std::move(onSourceIdle)](MicUsageEngine& e) mutable {
        e.setIdleHandler(std::move(onSourceIdle));
    });
}

void PulseMicUsageMonitor::watchEnd(DiagnosticHandler onDiagnostic, std::function<void()> onEnded,
                                    std::function<void()> onResumed) {
    const std::uint64_t generation = ++nextWatch_;
    // Stored before the engine hears of the new watch, so callbacks of the old one are dropped
    // from this moment, even those already queued.
    liveWatch_->store(generation);
    onEngine([generation, onDiagnostic = std::move(onDiagnostic), onEnded = std::move(onEnded),
              onResumed = std::move(onResumed)](MicUsageEngine& e) mutable {
        e.watchEnd(generation, std::move(onDiagnostic), std::move(onEnded), std::move(onResumed));
    });
}

void PulseMicUsageMonitor::stopWatchingEnd() {
    // Zero stands for no live watch.
    liveWatch_->store(0);
    onEngine([](MicUsageEngine& e) { e.stopWatchingEnd(); });
}

}  // namespace meetings
