#pragma once
// The failures of the sync runtime itself, and the error the sync core reports
// through its error envelope.
#include "core/DescribedError.h"

#include <optional>

namespace syncing {

class SyncRuntimeError : public core::DescribedError {
public:
    enum class Kind { resourceMissing, evaluationFailed, malformedResult, coreUnavailable };

    // `fileName` is the script's name plus ".js".
    static SyncRuntimeError resourceMissing(const QString& fileName);
    static SyncRuntimeError evaluationFailed(const QString& message);
    // `op` is the core operation's name.
    static SyncRuntimeError malformedResult(const QString& op);
    static SyncRuntimeError coreUnavailable();

    Kind kind() const { return kind_; }
    // The file name, the message or the operation; empty for coreUnavailable.
    const QString& payload() const { return payload_; }

private:
    SyncRuntimeError(Kind kind, QString payload, QString description);
    Kind kind_;
    QString payload_;
};

// An error the core answered with. Reads as its message.
class JSError : public core::DescribedError {
public:
    JSError(QString name, QString message, std::optional<int> status);
    const QString& name() const { return name_; }
    const QString& message() const { return description(); }
    // An HTTP status the core attached; only asynchronous calls keep it.
    std::optional<int> status() const { return status_; }

private:
    QString name_;
    std::optional<int> status_;
};

}  // namespace syncing
