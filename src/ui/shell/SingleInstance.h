#pragma once
// One running Quillmere per user and data folder. The first launch takes a
// lock file in the product folder before anything else touches that folder,
// and listens on a private local socket; a later launch finds the lock held,
// asks the first one over the socket to show its window, and ends. A lock
// left by a process that no longer runs is taken over.
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace ui::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        first,       // the lock is ours: this launch runs
        handedOver,  // another launch runs and was asked to show its window
        noAnswer,    // another launch holds the lock but does not answer
        lockFailed   // the lock file cannot be made (see errorText)
    };

    explicit SingleInstance(const QString& productDirectory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock or hands over to the launch that holds it, trying for up
    // to `waitMs` while that launch is still starting. Needs no event loop.
    Outcome acquire(int waitMs = kHandOverWaitMs);
    // Once the lock is ours and the event loop exists: listen for later launches.
    bool listen();
    void stopListening();

    const QString& lockPath() const { return lockPath_; }
    const QString& socketPath() const { return socketPath_; }
    // The process holding the lock, when acquire() did not get it.
    qint64 holderPid() const { return holderPid_; }
    QString errorText() const { return errorText_; }

    static constexpr const char* kLockName = "instance.lock";
    static constexpr int kHandOverWaitMs = 10000;
    static constexpr int kAnswerWaitMs = 3000;

    // The socket's path for a product folder: in $XDG_RUNTIME_DIR when that is
    // usable, else in the product folder itself, else in the temporary folder,
    // named after the user and the folder.
    static QString socketPathFor(const QString& productDirectory);
    // Asks whoever listens at `socketPath` to show its window; true when it said it would.
    static bool askToShow(const QString& socketPath, int timeoutMs);

Q_SIGNALS:
    // Another launch asked for the window.
    void showRequested();

private:
    void onNewConnection();
    void onRequest(QLocalSocket* socket);

    QString lockPath_;
    QString socketPath_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    qint64 holderPid_ = 0;
    QString errorText_;
};

}  // namespace ui::shell
