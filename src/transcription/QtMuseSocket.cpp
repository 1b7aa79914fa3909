/*
 * Runs a QWebSocket on a network thread of its own behind an interface that other threads can
 * call. Public calls check the shared state under its mutex and post a job to the Worker, which
 * alone touches the socket. Messages and the close report travel back through handlers copied at
 * open(), so these must be set before it. The done flag ties both sides together: whichever ending
 * sets it first decides the outcome, and later events are ignored.
 */
#include "transcription/QtMuseSocket.h"

#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QWebSocket>

#include <deque>
#include <variant>

namespace transcription {

MuseNetThread::MuseNetThread() {
    thread_.setObjectName(QString::fromLatin1(kName));
    thread_.start();
}

// Ends the event loop and blocks until the thread is over, so the last owner must not let go on
// that thread itself.
MuseNetThread::~MuseNetThread() {
    thread_.quit();
    thread_.wait();  // objects deleted later on the thread are deleted as it ends
}

// Gives a refused upgrade a WebSocket close code, so callers handle one kind of number: 429
// becomes 1013 (try again later), 401 becomes 1008 (policy violation).
int QtMuseSocket::closeCodeForHttpStatus(int status) {
    switch (status) {
    case 429:
    case 500:
    case 502:
    case 504: return 1013;
    default: return 1008;
    }
}

// Reports the end at most once, since timeouts, errors and disconnects may all arrive for the same
// connection. The handler is moved out under the mutex and called after its release, so it may
// call back into the socket without a deadlock.
void QtMuseSocket::Shared::finish(std::optional<int> code, std::optional<QString> reason) {
    CloseHandler report;
    {
        std::lock_guard lock(mutex);
        if (done) return;
        done = true;
        report = std::move(onClose);
        onClose = nullptr;
    }
    if (report) report(code, reason);
}

bool QtMuseSocket::Shared::isDone() {
    std::lock_guard lock(mutex);
    return done;
}

// Everything that touches the QWebSocket, on the net thread.
class QtMuseSocket::Worker : public QObject {
public:
    // Runs on the creating thread, before the move to the net thread. The QWebSocket is therefore
    // made in open(), so that it belongs to the thread that uses it.
    Worker(QNetworkRequest request, std::shared_ptr<Shared> shared, core::Clock& clock, Timeouts timeouts)
        : request_(std::move(request)),
          shared_(std::move(shared)),
          clock_(clock),
          timeouts_(timeouts) {}

    void open() {
        // Does nothing for a second call, or when the socket was cancelled while this job was
        // waiting.
        if (socket_ || shared_->isDone()) return;
        {
            std::lock_guard lock(shared_->mutex);
            onText_ = shared_->onText;
        }
        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket_->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingMessageBytes));
        connect(socket_, &QWebSocket::connected, this, [this] { onConnected(); });
        connect(socket_, &QWebSocket::disconnected, this, [this] { report(); });
        // Remembered for report(), which needs to know whether a close frame's code can mean
        // anything.
        connect(socket_, &QWebSocket::aboutToClose, this, [this] { closingHandshake_ = true; });
        connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError e) { onError(e); });
        connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) { deliver(text); });
        connect(socket_, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray& data) { deliver(QString::fromUtf8(data)); });  // invalid bytes become U+FFFD
        // The timer is not cancelled on success. It simply finds connected_ set and does nothing.
        schedule(timeouts_.connectMs, [this] {
            if (!connected_ && !shared_->isDone()) timeOut();
        });
        socket_->open(request_);
    }

    // Messages sent before the connection stands wait in queued_ and go out in order from
    // onConnected().
    void send(std::variant<QString, QByteArray> message) {
        if (!socket_ || shared_->isDone()) return;
        if (!connected_) {
            queued_.push_back(std::move(message));
            return;
        }
        write(message);
    }

    // An established connection gets a proper close with code 1001 (going away). In any other
    // state there is no peer to take leave of, so the attempt is dropped at once.
    void cancel() {
        if (!socket_) return;
        if (socket_->state() == QAbstractSocket::ConnectedState)
            socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
        else
            socket_->abort();
    }

private:
    void schedule(std::int64_t ms, std::function<void()> fn) {
        // A virtual clock fires on the thread that advances it; come back here.
        QPointer<Worker> self(this);
        clock_.schedule(ms, this, [self, fn = std::move(fn)] {
            if (self) QMetaObject::invokeMethod(self.data(), fn, Qt::QueuedConnection);
        });
    }

    void onConnected() {
        connected_ = true;
        lastReceivedMs_ = clock_.monotonicMs();
        watchIdle(timeouts_.idleMs);
        // No other send() can slip in between, as it would have to run on this same thread. The
        // loop stops if a write fails, and the rest is discarded below.
        while (!queued_.empty() && !shared_->isDone()) {
            const auto message = std::move(queued_.front());
            queued_.pop_front();
            write(message);
        }
        queued_.clear();
    }

    // Uses one timer that re-arms for the time left instead of restarting on every message. With
    // idleMs 60 and a last message at 45, the check at 60 sees 15 idle and waits 45 more, and the
    // check at 105 sees 60 and times out. Only received messages count, not sent ones.
    void watchIdle(std::int64_t ms) {
        schedule(ms, [this] {
            if (shared_->isDone()) return;
            const std::int64_t idle = clock_.monotonicMs() - lastReceivedMs_;
            if (idle >= timeouts_.idleMs)
                timeOut();
            else
                watchIdle(timeouts_.idleMs - idle);
        });
    }

    void timeOut() {
        // Comes before abort(), whose disconnected signal would otherwise reach report() and give
        // a different reason.
        shared_->finish(std::nullopt, QStringLiteral("timed out"));
        if (socket_) socket_->abort();
    }

    void write(const std::variant<QString, QByteArray>& message) {
        qint64 expected = 0;
        qint64 written = 0;
        if (const auto* text = std::get_if<QString>(&message)) {
            // The socket counts bytes of UTF-8, not characters, so the text is measured the same
            // way: "é" is one character but two bytes.
            expected = text->toUtf8().size();
            written = socket_->sendTextMessage(*text);
        } else {
            const auto& data = std::get<QByteArray>(message);
            expected = data.size();
            written = socket_->sendBinaryMessage(data);
        }
        // A short write ends the connection, with the error text read before abort() can change
        // it.
        if (written < expected) {
            const QString why = socket_->errorString();
            shared_->finish(std::nullopt, why.isEmpty() ? QStringLiteral("the message could not be sent") : why);
            socket_->abort();
        }
    }

    // Both text and binary frames end up here, and each one resets the idle time, even if it is
    // then not passed on.
    void deliver(const QString& text) {
        lastReceivedMs_ = clock_.monotonicMs();
        if (onText_ && !shared_->isDone()) onText_(text);
    }

    void onError(QAbstractSocket::SocketError error) {
        errorSignalled_ = true;
        // Kept now because report() may run later, from the queued check or the disconnected
        // signal.
        errorText_ = socket_->errorString();
        if (error == QAbstractSocket::ConnectionRefusedError) {
            // Qt names a refused upgrade's status only in its error text.
            static const QRegularExpression status(QStringLiteral("Unhandled http status code: (\\d{3})"));
            const auto match = status.match(errorText_);
            // For example, an error text ending in "status code: 429" stores 429, which report()
            // turns into close code 1013.
            if (match.hasMatch()) refusedStatus_ = match.captured(1).toInt();
        }
        // Some failures (no TCP connection at all) are never followed by disconnected.
        QPointer<Worker> self(this);
        // Queued, so that Qt finishes its own handling of the error first. If disconnected arrives
        // as well, the second report() finds the socket done and returns.
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && self->socket_ && self->socket_->state() == QAbstractSocket::UnconnectedState)
                    self->report();
            },
            Qt::QueuedConnection);
    }

    void report() {
        if (shared_->isDone()) return;
        // The HTTP status comes first because it says more than the generic error or close code
        // that accompanies it.
        if (refusedStatus_) {
            shared_->finish(closeCodeForHttpStatus(*refusedStatus_), QStringLiteral("HTTP %1").arg(*refusedStatus_));
            return;
        }
        // Qt reports close code 1000 after refusals and after a TCP drop too, so
        // the close frame's code counts only when a closing handshake took place
        // or nothing went wrong before the end.
        if (errorSignalled_ && !closingHandshake_) {
            shared_->finish(std::nullopt, errorText_);
            return;
        }
        // A code of 0 is passed on as no code at all. The peer's reason is preferred, then the
        // socket's error text, and with neither the reason stays empty.
        const int code = socket_->closeCode();
        std::optional<QString> reason;
        if (!socket_->closeReason().isEmpty())
            reason = socket_->closeReason();
        else if (!socket_->errorString().isEmpty())
            reason = socket_->errorString();
        shared_->finish(code != 0 ? std::optional<int>(code) : std::nullopt, reason);
    }

    QNetworkRequest request_;
    std::shared_ptr<Shared> shared_;
    core::Clock& clock_;
    Timeouts timeouts_;
    TextHandler onText_;
    QWebSocket* socket_ = nullptr;
    bool connected_ = false;
    bool errorSignalled_ = false;
    bool closingHandshake_ = false;
    QString errorText_;
    std::optional<int> refusedStatus_;
    std::int64_t lastReceivedMs_ = 0;
    std::deque<std::variant<QString, QByteArray>> queued_;
};

// The worker has no parent, since Qt does not move an object with a parent to another thread. It
// shares ownership of the state, which therefore outlives this object for as long as the worker
// needs it.
QtMuseSocket::QtMuseSocket(QNetworkRequest request, std::shared_ptr<MuseNetThread> thread, core::Clock& clock,
                           Timeouts timeouts)
    : shared_(std::make_shared<Shared>()),
      thread_(std::move(thread)),
      worker_(new Worker(std::move(request), shared_, clock, timeouts)) {
    worker_->moveToThread(thread_->thread());
}

QtMuseSocket::~QtMuseSocket() {
    {
        std::lock_guard lock(shared_->mutex);
        // The worker holds its own copy of the text handler, so it is this flag, not the clearing
        // of onText, that stops further deliveries.
        shared_->done = true;
        shared_->onClose = nullptr;
        shared_->onText = nullptr;
    }
    // The job must not capture this, which is gone by the time it runs. It is posted after all
    // earlier jobs, so none of them meets a deleted worker.
    Worker* worker = worker_;
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->cancel();
            worker->deleteLater();
        },
        Qt::QueuedConnection);
}

// Jobs run on the net thread in the order they were posted, which keeps messages in the order of
// the send calls.
void QtMuseSocket::post(std::function<void(Worker&)> job) {
    Worker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, job = std::move(job)] { job(*worker); }, Qt::QueuedConnection);
}

void QtMuseSocket::open() {
    {
        std::lock_guard lock(shared_->mutex);
        // Opens at most once. After cancel() the socket cannot be opened any more.
        if (shared_->opened || shared_->done) return;
        shared_->opened = true;
        shared_->onText = onText;
        shared_->onClose = onClose;
    }
    post([](Worker& w) { w.open(); });
}

void QtMuseSocket::sendText(const QString& text) {
    {
        std::lock_guard lock(shared_->mutex);
        // Text sent before open() or after the end is dropped silently. Between open() and the
        // connection the worker queues it.
        if (!shared_->opened || shared_->done) return;
    }
    post([text](Worker& w) { w.send(text); });
}

void QtMuseSocket::sendData(const QByteArray& data) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->opened || shared_->done) return;
    }
    post([data](Worker& w) { w.send(data); });
}

// Gives up the connection without a close report, as the handler is cleared before the worker
// closes the socket. A report already taken out by finish() may still arrive.
void QtMuseSocket::cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
        shared_->onClose = nullptr;
    }
    post([](Worker& w) { w.cancel(); });
}

}  // namespace transcription
