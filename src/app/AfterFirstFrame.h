#pragma once
// Launch work that need not be ready for the first picture: it runs once the
// windows shown at launch have been drawn. A window that is shown but that the
// display has not exposed yet (its first frame not drawn) is waited for, at
// most a second; with none waiting the work runs at once.
#include <QObject>

#include <functional>

namespace app {

// Runs `work` on the main thread after the first frame, unless `context` is gone by then.
void runAfterFirstFrame(QObject* context, std::function<void()> work);

}  // namespace app
