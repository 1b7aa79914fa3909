#pragma once
// What the state object's own files share: queuing work from another thread
// onto the main thread, storing an observable value, and the environment in
// the account's form.
#include "account/TokenServerConfig.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QProcessEnvironment>

#include <utility>

namespace app {

// Queues `fn` on the main thread (the application object lives there for the
// whole run); it is dropped if `self` is gone by then.
template <typename T, typename Fn>
void onMainThread(const QPointer<T>& self, Fn fn) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, fn = std::move(fn)]() mutable {
            if (self) fn(*self);
        },
        Qt::QueuedConnection);
}

// Stores `value` and emits `changed` unless it equals the current one.
template <typename Owner, typename T, typename U>
bool assignProperty(Owner* owner, T& member, U&& value, void (Owner::*changed)()) {
    if (member == value) return false;
    member = std::forward<U>(value);
    (owner->*changed)();
    return true;
}

inline account::Environment asTokenServerEnvironment(const QProcessEnvironment& environment) {
    account::Environment values;
    for (const QString& key : environment.keys()) values.insert(key, environment.value(key));
    return values;
}

}  // namespace app
