#include "platform/script/ActorThread.h"

#include "core/HttpThreadClose.h"

#include <QTimer>

namespace platform::script {

ActorThread::ActorThread(const char* name)
    : thread_(std::make_unique<QThread>()),
      context_(new QObject),
      endedMessage_(std::string("the thread ") + name + " has ended") {
    thread_->setObjectName(QString::fromLatin1(name));
    context_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

ActorThread::~ActorThread() { end(); }

void ActorThread::end() {
    if (!ended_.exchange(true))
        QMetaObject::invokeMethod(
            context_, [this] { windDown(); }, Qt::QueuedConnection);
    thread_->wait();
}

void ActorThread::windDown() {
    if (running_ == 0) {
        thread_->quit();
        return;
    }
    // A started job may wait on an answer no stopped loop would deliver, and
    // its frames and its caller's would wait with it for ever.
    quitWhenIdle_ = true;
    core::closeRequestsOfThisThread();
    QTimer::singleShot(kWindDownMs, context_, [this] { thread_->quit(); });
}

void ActorThread::jobEnded() {
    if (--running_ == 0 && quitWhenIdle_) thread_->quit();
}

}  // namespace platform::script
