#pragma once
// The diarizer's worker threads: its file reads, loads and runs never block
// the caller's thread. Two threads, so the live pass and the after-meeting
// pass can run at once while memory stays bounded.
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace speakers {

QThreadPool& diarizerWorkers();

// Runs `job` on a thread of `pool`; the future carries its result. `job` must not throw.
template <class F>
auto onThreadPool(QThreadPool& pool, F job) -> QFuture<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)]() mutable {
        promise->addResult(job());
        promise->finish();
    });
    return future;
}

// Runs `job` on a diarizer worker.
template <class F>
auto onDiarizerWorker(F job) -> QFuture<std::invoke_result_t<F>> {
    return onThreadPool(diarizerWorkers(), std::move(job));
}

}  // namespace speakers
