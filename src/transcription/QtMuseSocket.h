#pragma once
// MuseSocket over QWebSocket. A QWebSocket needs an event loop, and the cloud
// transcriber runs on a plain serial queue, so each transcriber owns one
// MuseNetThread that holds its sockets; every call is marshalled there.
#include "core/Clock.h"
#include "transcription/MuseSocket.h"

#include <QNetworkRequest>
#include <QThread>

#include <cstdint>
#include <memory>
#include <mutex>

namespace transcription {

// The event-loop thread "ai.quillmere.stt.muse.net" of one transcriber's
// sockets. Stopped and joined when the last owner lets go; that must not be
// on the thread itself (socket callbacks hold their owners weakly).
class MuseNetThread {
public:
    static constexpr const char* kName = "ai.quillmere.stt.muse.net";

    MuseNetThread();
    ~MuseNetThread();
    MuseNetThread(const MuseNetThread&) = delete;
    MuseNetThread& operator=(const MuseNetThread&) = delete;

    QThread* thread() { return &thread_; }

private:
    QThread thread_;
};

struct MuseSocketTimeouts {
    std::int64_t connectMs = 60000;  // until the upgrade is answered
    std::int64_t idleMs = 300000;    // between received messages
};

class QtMuseSocket final : public MuseSocket {
public:
    using Timeouts = MuseSocketTimeouts;
    static constexpr qint64 kMaxIncomingMessageBytes = 1024 * 1024;

    QtMuseSocket(QNetworkRequest request, std::shared_ptr<MuseNetThread> thread,
                 core::Clock& clock = core::Clock::system(), Timeouts timeouts = {});
    ~QtMuseSocket() override;  // ends the connection without reporting onClose

    void open() override;
    void sendText(const QString& text) override;
    void sendData(const QByteArray& data) override;
    void cancel() override;

    // The close code a refused upgrade with this HTTP status is reported with:
    // 1013 (try again later) for 429, 500, 502 and 504, 1008 for the others.
    static int closeCodeForHttpStatus(int status);

private:
    class Worker;
    struct Shared {
        std::mutex mutex;
        bool opened = false;
        bool done = false;
        TextHandler onText;
        CloseHandler onClose;
        // Reports the end once; later calls do nothing.
        void finish(std::optional<int> code, std::optional<QString> reason);
        bool isDone();
    };

    void post(std::function<void(Worker&)> job);

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<MuseNetThread> thread_;
    Worker* worker_;  // lives on thread_; deleted there after our destructor
};

}  // namespace transcription
