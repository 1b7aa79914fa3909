// build: own translation unit (programs with a main of their own link this library)
// Test entry: a QApplication on the offscreen platform so tests can use the
// event loop, networking and widgets.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/Paths.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // Each test program gets its own product folder.
    QTemporaryDir product(QDir::tempPath() + QStringLiteral("/quillmere-product-XXXXXX"));
    core::paths::setProductDirectoryOverride(product.path());
    core::Log::setStderrEnabled(qEnvironmentVariable("QUILLMERE_LOG_STDERR") == QLatin1String("1"));
    const int result = RUN_ALL_TESTS();
    // What the last test's parts left waiting on the event loop (a coroutine
    // whose owner went) ends here, as a next test's loop would end it, rather
    // than being left for the leak check at exit.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
