#pragma once
// Work that would hold the window's thread for longer than a frame runs on a
// pool thread; the caller co_awaits the future.
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

namespace core {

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

// The same on the application's shared pool.
template <class F>
auto onThreadPool(F job) -> QFuture<std::invoke_result_t<F>> {
    return onThreadPool(*QThreadPool::globalInstance(), std::move(job));
}

}  // namespace core
