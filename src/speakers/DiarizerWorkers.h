#pragma once
// The diarizer's worker threads: its file reads, loads and runs never block
// the caller's thread. Two threads, so the live pass and the after-meeting
// pass can run at once while memory stays bounded.
#include "core/OnThreadPool.h"

#include <QThreadPool>

#include <type_traits>
#include <utility>

namespace speakers {

QThreadPool& diarizerWorkers();

// Runs `job` on a diarizer worker.
template <class F>
auto onDiarizerWorker(F job) -> QFuture<std::invoke_result_t<F>> {
    return core::onThreadPool(diarizerWorkers(), std::move(job));
}

}  // namespace speakers
