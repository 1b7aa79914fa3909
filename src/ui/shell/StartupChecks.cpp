/*
 * Puts the reasons a launch cannot go on into single sentences, and holds back Qt's messages while
 * a display is being opened. The check functions return text and leave the printing to
 * printStartupFailure(). DisplayFailureGuard swaps the process-wide message handler for
 * holdMessage(), and both work on one shared Held record under its mutex. Only one guard may live
 * at a time: a second would clear the held messages and note holdMessage() as the handler to
 * restore.
 */
#include "ui/shell/StartupChecks.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace ui::shell {

namespace {

QString folderSentence(const QString& folder, const QString& reason) {
    return QStringLiteral("Quillmere cannot use its data folder %1: %2.").arg(folder, reason);
}

// Why a folder cannot be created: the nearest existing level is a file, or
// cannot be written.
QString creationFailure(const QString& folder) {
    // Climbs to the nearest level that exists. For /data/a/b with only /data present it goes
    // through /data/a and stops at /data, which is then the one to blame.
    QString level = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo::exists(level)) {
        const QString parent = QFileInfo(level).path();
        // The root is its own parent; without this stop the loop would not end there.
        if (parent == level) break;
        level = parent;
    }
    const QFileInfo info(level);
    if (info.exists() && !info.isDir()) return QStringLiteral("%1 is a file, not a folder").arg(level);
    // Making an entry in a directory takes both write and search permission.
    if (::access(QFile::encodeName(level).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1 cannot be written to (%2)").arg(level, QString::fromLocal8Bit(std::strerror(errno)));
    return QStringLiteral("it could not be created");
}

}  // namespace

std::optional<QString> dataFolderProblem(const QString& productDirectory) {
    const QFileInfo info(productDirectory);
    // Tested before any attempt to create the folder, so that a file in its place gets the plainer
    // reason.
    if (info.exists() && !info.isDir()) return folderSentence(productDirectory, QStringLiteral("it is a file"));
    if (!core::ensurePrivateDirectory(productDirectory))
        return folderSentence(productDirectory, creationFailure(productDirectory));
    if (::access(QFile::encodeName(productDirectory).constData(), R_OK | W_OK | X_OK) != 0)
        return folderSentence(productDirectory, QString::fromLocal8Bit(std::strerror(errno)));
    // Permissions are not everything (a read-only file system): try it.
    QTemporaryFile probe(QDir(productDirectory).filePath(QStringLiteral(".write-test-XXXXXX")));
    // The X's become a unique name, so launches at the same time do not collide, and the probe
    // file is removed when it goes out of scope.
    if (!probe.open())
        return folderSentence(productDirectory,
                              QStringLiteral("files cannot be written in it (%1)").arg(probe.errorString()));
    return std::nullopt;
}

std::optional<QString> displayProblem(const QProcessEnvironment& environment) {
    // A platform named here may need no display server at all, such as Qt's offscreen one, so it
    // settles the question. Empty values count as unset.
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return std::nullopt;
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty()) return std::nullopt;
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()) return std::nullopt;
    return QStringLiteral("Quillmere needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set.");
}

QString displayFailure(const QProcessEnvironment& environment) {
    // Lists just the variables that have a value: with DISPLAY alone set to :0, the brackets hold
    // "DISPLAY=:0".
    QStringList asked;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const QString value = environment.value(QString::fromLatin1(name));
        if (!value.isEmpty()) asked << QStringLiteral("%1=%2").arg(QString::fromLatin1(name), value);
    }
    return QStringLiteral("Quillmere could not open a window on the display (%1).")
        .arg(asked.isEmpty() ? QStringLiteral("none named") : asked.join(QStringLiteral(", ")));
}

void printStartupFailure(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    // holdMessage() calls _exit() straight after this, which does not flush stdio buffers.
    std::fflush(stderr);
}

// ---- DisplayFailureGuard -------------------------------------------------------------------

namespace {

// The category is copied because the message outlives the call that brought it. File, line and
// function are not kept, so the replay passes none.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

struct Held {
    std::mutex mutex;
    QString line;
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> messages;
};

// A Qt message handler is a plain function pointer and cannot carry an object, hence one record
// for the process.
Held& held() {
    static Held h;
    return h;
}

// Qt may call this from any thread. For a fatal message it does not return, since Qt would abort
// afterwards; the messages held so far are then dropped.
void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    if (type == QtFatalMsg) {
        // Qt cannot go on without a display: say so once, without a crash report.
        printStartupFailure(h.line);
        ::_exit(kStartupFailureStatus);
    }
    h.messages.append({type, QByteArray(context.category ? context.category : "default"), text});
}

}  // namespace

DisplayFailureGuard::DisplayFailureGuard(QString line) {
    Held& h = held();
    std::lock_guard lock(h.mutex);
    h.line = std::move(line);
    h.messages.clear();
    // Installed while the mutex is held, so a message from another thread waits until the line and
    // the previous handler are stored.
    h.previous = qInstallMessageHandler(&holdMessage);
}

DisplayFailureGuard::~DisplayFailureGuard() {
    Held& h = held();
    QList<HeldMessage> messages;
    QtMessageHandler previous;
    {
        std::lock_guard lock(h.mutex);
        previous = h.previous;
        messages = std::exchange(h.messages, {});
    }
    // The old handler must be back, and the mutex free, before the replay. qt_message_output()
    // calls the installed handler, and holdMessage() would only collect the messages again.
    qInstallMessageHandler(previous);
    for (const HeldMessage& m : messages) {
        const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
        qt_message_output(m.type, context, m.text);
    }
}

}  // namespace ui::shell
