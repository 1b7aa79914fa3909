/*
 * Builds the two error types, each handing its readable sentence to core::DescribedError and
 * keeping the parts a caller can test. SyncRuntimeError is made through named factories that pair
 * a kind with its payload.
 */
#include "sync/SyncRuntimeError.h"

namespace syncing {

SyncRuntimeError::SyncRuntimeError(Kind kind, QString payload, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind),
      payload_(std::move(payload)) {}

SyncRuntimeError SyncRuntimeError::resourceMissing(const QString& fileName) {
    return {Kind::resourceMissing, fileName,
            QStringLiteral("Missing bundled resource %1 (reinstall Quillmere).").arg(fileName)};
}

// The payload keeps the bare message; the prefix is put only in the description.
SyncRuntimeError SyncRuntimeError::evaluationFailed(const QString& message) {
    return {Kind::evaluationFailed, message, QStringLiteral("Sync runtime error: ") + message};
}

SyncRuntimeError SyncRuntimeError::malformedResult(const QString& op) {
    return {Kind::malformedResult, op, QStringLiteral("Sync op %1 returned something unreadable.").arg(op)};
}

// No payload, as the kind alone says it.
SyncRuntimeError SyncRuntimeError::coreUnavailable() {
    return {Kind::coreUnavailable, {}, QStringLiteral("The sync core failed to load.")};
}

JSError::JSError(QString name, QString message, std::optional<int> status)
    : core::DescribedError(std::move(message)),
      name_(std::move(name)),
      status_(status) {}

}  // namespace syncing
