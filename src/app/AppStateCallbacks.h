#pragma once
// What the state object's own files share: queuing work from another thread
// onto the main thread, and the environment in the account's form.
#include "account/TokenServerConfig.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProcessEnvironment>

namespace app {

class AppState;

// Queues `fn` on the main thread (the application object lives there for the
// whole run); it is dropped if the state object is gone by then.
template <typename Fn>
void onMainThread(const QPointer<AppState>& self, Fn fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, fn = std::move(fn)]() mutable {
            if (self) fn(*self);
        },
        Qt::QueuedConnection);
}

inline account::Environment asTokenServerEnvironment(const QProcessEnvironment& environment) {
    account::Environment values;
    for (const QString& key : environment.keys()) values.insert(key, environment.value(key));
    return values;
}

}  // namespace app
