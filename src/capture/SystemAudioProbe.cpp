#include "capture/SystemAudioProbe.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QtEndian>
#include <qcoro/qcorofuture.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace capture {

// Hands exactly one outcome to the waiting caller: the first one resolved.
// Outside an anonymous namespace: the coroutine below keeps one in its frame.
class SystemAudioProbeResolver {
public:
    SystemAudioProbeResolver() { promise_.start(); }
    QFuture<SystemAudioProbeOutcome> future() { return promise_.future(); }
    void resolve(const SystemAudioProbeOutcome& outcome) {
        std::lock_guard lock(mutex_);
        if (decided_) return;
        decided_ = true;
        promise_.addResult(outcome);
        promise_.finish();
    }

private:
    std::mutex mutex_;
    bool decided_ = false;
    QPromise<SystemAudioProbeOutcome> promise_;
};

bool SystemAudioProbe::audible(QByteArrayView pcm) {
    const qsizetype samples = pcm.size() / 2;
    for (qsizetype i = 0; i < samples; ++i) {
        // In int: -32768 counts as 32768.
        if (std::abs(static_cast<int>(qFromLittleEndian<qint16>(pcm.data() + 2 * i))) > kAudibleSample) return true;
    }
    return false;
}

SystemAudioProbe::Outcome SystemAudioProbe::probe(const Services& services) {
    SystemAudioTap::Services tapServices;
    tapServices.server = services.server.get();
    tapServices.clock = services.clock.get();
    core::Clock& clock = services.clock ? *services.clock : core::Clock::system();
    SystemAudioTap tap(SystemAudioTapTarget::systemWide(), static_cast<double>(clock.monotonicMs()) / 1000.0,
                       tapServices);
    struct Heard {
        std::mutex mutex;
        std::condition_variable delivered;
        bool delivering = false;
        bool audible = false;
    };
    auto heard = std::make_shared<Heard>();
    try {
        tap.start([heard](const AudioChunk& chunk) {
            const bool loud = audible(chunk.pcm);
            std::lock_guard lock(heard->mutex);
            heard->delivering = true;
            heard->audible = heard->audible || loud;
            heard->delivered.notify_all();
        });
    } catch (const SystemAudioTap::Failure& failure) {
        return Outcome::blocked(failure.description());
    }
    // Some outputs hand their first audio over only after a while (a sink
    // rendering in long blocks): the listening window starts with it.
    {
        std::unique_lock lock(heard->mutex);
        heard->delivered.wait_for(lock, std::chrono::milliseconds(kFirstAudioMs), [&] { return heard->delivering; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kListenMs));
    tap.cleanup();
    std::lock_guard lock(heard->mutex);
    return heard->audible ? Outcome::confirmed() : Outcome::opened();
}

QCoro::Task<SystemAudioProbe::Outcome> SystemAudioProbe::run(Services services) {
    auto resolver = std::make_shared<SystemAudioProbeResolver>();
    QFuture<Outcome> answer = resolver->future();
    // Opening a tap can block for long (a server that does not answer), so the
    // attempt runs on a thread of its own and is never waited for; it holds
    // its own share of the server and the clock.
    std::thread([resolver, services] { resolver->resolve(probe(services)); }).detach();
    core::Clock& clock = services.clock ? *services.clock : core::Clock::system();
    clock.schedule(kTimeLimitMs, QCoreApplication::instance(), [resolver] { resolver->resolve(Outcome::timedOut()); });
    co_return co_await answer;
}

}  // namespace capture
