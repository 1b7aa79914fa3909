#pragma once
// Ctrl+C in the terminal (SIGINT), SIGTERM at log-out and SIGHUP when the
// terminal goes away quit the event loop cleanly, so the next launch does not
// take the run for a crash. The handlers only write the signal's number into a
// pipe; the event loop reads it on the main thread. A second signal, of any of
// the three kinds, takes its default course, so a quit that takes too long (a
// recording is stored first) can still be cut short.
#include <QObject>

class QSocketNotifier;

namespace ui::shell {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // One per process.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;  // restores the default actions

    bool isActive() const { return notifier_ != nullptr; }

    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* name(int signal);

Q_SIGNALS:
    // On the main thread; the application quits right after.
    void received(int signal);

private:
    void onReadable();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace ui::shell
