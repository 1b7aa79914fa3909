#include "platform/script/ScriptThread.h"

namespace platform::script {

ScriptThread::ScriptThread(const char* name, ScriptHost* host) : thread_(std::make_unique<QThread>()), host_(host) {
    thread_->setObjectName(QString::fromLatin1(name));
    host_->moveToThread(thread_.get());
    thread_->start();
}

ScriptThread::~ScriptThread() {
    ScriptHost* host = std::exchange(host_, nullptr);
    QMetaObject::invokeMethod(
        host, [host] { host->shutDown(); }, Qt::BlockingQueuedConnection);
    // Deleted on its own thread as the thread finishes.
    host->deleteLater();
    thread_->quit();
    thread_->wait();
}

}  // namespace platform::script
