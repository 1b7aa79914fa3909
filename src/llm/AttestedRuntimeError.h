#pragma once
// The failures of the attested script runtime itself. Rejections of the
// scripts arrive as evaluationFailed with the scripts' own words.
#include "core/DescribedError.h"

namespace llm {

class AttestedRuntimeError : public core::DescribedError {
public:
    enum class Kind { resourceMissing, evaluationFailed, coreUnavailable };

    // `fileName` is the script's name plus ".js".
    static AttestedRuntimeError resourceMissing(const QString& fileName);
    static AttestedRuntimeError evaluationFailed(const QString& message);
    static AttestedRuntimeError coreUnavailable();

    Kind kind() const { return kind_; }
    // The file name or the message; empty for coreUnavailable.
    const QString& payload() const { return payload_; }

private:
    AttestedRuntimeError(Kind kind, QString payload, QString description);
    Kind kind_;
    QString payload_;
};

}  // namespace llm
