/*
 * Builds the runtime's errors, each pairing a kind and a payload for code to inspect with a
 * finished description for people.
 */
#include "llm/AttestedRuntimeError.h"

namespace llm {

AttestedRuntimeError::AttestedRuntimeError(Kind kind, QString payload, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind),
      payload_(std::move(payload)) {}

AttestedRuntimeError AttestedRuntimeError::resourceMissing(const QString& fileName) {
    return {Kind::resourceMissing, fileName,
            QStringLiteral("Missing bundled resource %1 (reinstall Quillmere).").arg(fileName)};
}

AttestedRuntimeError AttestedRuntimeError::evaluationFailed(const QString& message) {
    // Only the description gets the prefix: for the message "x.js: bad" the payload stays "x.js:
    // bad".
    return {Kind::evaluationFailed, message, QStringLiteral("Attested runtime error: ") + message};
}

AttestedRuntimeError AttestedRuntimeError::coreUnavailable() {
    return {Kind::coreUnavailable, {}, QStringLiteral("The attested-session core failed to load.")};
}

}  // namespace llm
