#include "platform/script/ScriptThread.h"

#include "core/HttpThreadClose.h"

namespace platform::script {

ScriptThread::ScriptThread(const char* name, ScriptHost* host) : thread_(std::make_unique<QThread>()), host_(host) {
    thread_->setObjectName(QString::fromLatin1(name));
    host->moveToThread(thread_.get());
    thread_->start();
}

ScriptThread::~ScriptThread() { end(); }

void ScriptThread::end() {
    ScriptHost* host = host_.exchange(nullptr);
    if (!host) return;
    QMetaObject::invokeMethod(
        host,
        [host] {
            host->shutDown();
            // Requests it cancelled end their waits before the loop stops, so no frame is left waiting.
            core::closeRequestsOfThisThreadNow();
        },
        Qt::BlockingQueuedConnection);
    // Deleted on its own thread as the thread finishes.
    host->deleteLater();
    thread_->quit();
    thread_->wait();
}

}  // namespace platform::script
