#pragma once
// One websocket to the cloud speech relay: text and data messages out, text
// messages in, and exactly one report of its end. The cloud transcriber gets
// a factory that makes a new socket for each connection.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace transcription {

class MuseSocket {
public:
    using TextHandler = std::function<void(const QString& text)>;
    // The close code (none when the connection failed without one) and the reason.
    using CloseHandler = std::function<void(std::optional<int> code, std::optional<QString> reason)>;

    virtual ~MuseSocket() = default;

    // Set both before open(); they are not changed afterwards. They are called
    // on the socket's own thread, never the caller's.
    TextHandler onText;    // each text message received (data messages as UTF-8 text)
    CloseHandler onClose;  // the end, reported at most once

    virtual void open() = 0;
    // Dropped when the socket is done or not yet open.
    virtual void sendText(const QString& text) = 0;
    virtual void sendData(const QByteArray& data) = 0;
    // Closes at once (close code 1001) without reporting onClose.
    virtual void cancel() = 0;
};

using MuseSocketFactory = std::function<std::shared_ptr<MuseSocket>()>;

}  // namespace transcription
