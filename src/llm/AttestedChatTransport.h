#pragma once
// How the chat service talks to an attested script runtime, so that another
// implementation can take its place. AttestedRuntime is the real one.
#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace llm {

// Receives each record of a streamed reply, in order, on the runtime's thread.
using RecordSink = std::function<void(const QByteArray& record)>;

class AttestedChatTransport {
public:
    virtual ~AttestedChatTransport() = default;
    // Makes the runtime ready; does nothing when it already is.
    virtual QCoro::Task<void> start() = 0;
    // One buffered request; the reply's content.
    virtual QCoro::Task<QString> attestedChat(QString configJSON) = 0;
    // One streamed request; every record reaches `onRecord` before this returns.
    virtual QCoro::Task<void> attestedChatStream(QString configJSON, RecordSink onRecord) = 0;
    // Asks the scripts to forget their cached attested session. Never fails.
    virtual QCoro::Task<void> dropAttestedSession() = 0;
};

}  // namespace llm
