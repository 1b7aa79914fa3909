/*
 * Installs a Qt message handler that sends warnings and worse to the log and hands debug and info
 * messages to the handler that was there before. A flag per thread breaks the loop that would
 * arise if logging itself raised a Qt message.
 */
#include "core/QtMessages.h"

#include "core/Log.h"

#include <QtGlobal>

#include <atomic>
#include <cstring>

namespace core {

namespace {

std::atomic<QtMessageHandler> previousHandler{nullptr};
thread_local bool forwarding = false;  // a message raised while logging goes to Qt's own handler

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QtMessageHandler previous = previousHandler.load()) previous(type, context, message);
}

void forward(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (forwarding || type == QtDebugMsg || type == QtInfoMsg) {
        passOn(type, context, message);
        return;
    }
    forwarding = true;
    // Qt calls its unnamed category "default"; that name would say nothing in the log.
    const bool named = context.category && std::strcmp(context.category, "default") != 0;
    const QString text = named ? QString::fromLatin1(context.category) + QStringLiteral(": ") + message : message;
    const Log::Type logType = type == QtWarningMsg    ? Log::Type::standard
                              : type == QtCriticalMsg ? Log::Type::error
                                                      : Log::Type::fault;
    Log::qt().emit(text, logType);
    forwarding = false;
    // Qt ends the process after a fatal message itself.
}

}  // namespace

void installQtMessageHandler() {
    QtMessageHandler previous = qInstallMessageHandler(&forward);
    // A second install gets forward itself back; storing it would make passOn and forward call
    // each other without end.
    if (previous != &forward) previousHandler.store(previous);
}

}  // namespace core
