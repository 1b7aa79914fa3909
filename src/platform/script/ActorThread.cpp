#include "platform/script/ActorThread.h"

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
    ended_ = true;
    thread_->quit();
    thread_->wait();
}

}  // namespace platform::script
