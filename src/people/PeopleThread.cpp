/*
 * Starts a named thread with an event loop and joins it on destruction.
 */
#include "people/PeopleThread.h"

namespace people {

PeopleThread::PeopleThread() : thread_(std::make_unique<QThread>()), context_(new QObject) {
    thread_->setObjectName(QString::fromLatin1(kName));
    context_->moveToThread(thread_.get());
    // The deferred delete still runs as the thread ends, on the thread context_ belongs to.
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

PeopleThread::~PeopleThread() {
    thread_->quit();
    thread_->wait();
}

}  // namespace people
