#pragma once
// The thread a script runtime's host lives on, named after the runtime, with
// its own event loop: every job of the host runs there, one at a time, in the
// order queued. Going away shuts the host down on its thread first, so callers
// still waiting fail rather than hang.
#include "platform/script/ScriptHost.h"
#include "platform/script/Settlement.h"

#include <QFuture>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace platform::script {

class ScriptThread {
public:
    // Takes the host over, moves it to a new thread named `name` and starts it.
    ScriptThread(const char* name, ScriptHost* host);
    ~ScriptThread();  // end()
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    QThread* thread() const { return thread_.get(); }

    // Shuts the host down on the thread, deletes it there and joins, from
    // another thread: callers still waiting fail, and so does every later job,
    // at once. Going away does it; an owner may do it sooner, for callers
    // that keep the runtime alive.
    void end();

    // Runs `job` on the thread with the settlement the caller awaits. Only the
    // job holds the settlement, so one that never runs (the thread ended)
    // fails it.
    template <class T>
    QFuture<T> run(std::shared_ptr<Settlement<T>> done,
                   std::function<void(const std::shared_ptr<Settlement<T>>&)> job) {
        QFuture<T> future = done->future();
        ScriptHost* host = host_.load();
        if (!host) return future;  // ended: `done` goes unsettled here, and fails
        QMetaObject::invokeMethod(
            host, [job = std::move(job), done = std::move(done)] { job(done); }, Qt::QueuedConnection);
        return future;
    }

private:
    std::unique_ptr<QThread> thread_;
    std::atomic<ScriptHost*> host_;  // null once ended
};

}  // namespace platform::script
