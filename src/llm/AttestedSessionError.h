#pragma once
// Why a secure session with the attested model could not start: the user is
// signed out, or the token server refused to mint its token. The sentence
// names the feature that asked.
#include "core/DescribedError.h"

#include <QString>

namespace llm {

class AttestedSessionError : public core::DescribedError {
public:
    enum class Kind { mintFailed, notSignedIn };
    enum class Feature { chat, summaries };

    // `status` is the HTTP status of a refused token mint, 0 without an HTTP answer.
    static AttestedSessionError mintFailed(Feature feature, int status);
    static AttestedSessionError notSignedIn(Feature feature);
    Kind kind() const { return kind_; }
    int status() const { return status_; }

private:
    AttestedSessionError(Kind kind, int status, QString description);
    Kind kind_;
    int status_;
};

}  // namespace llm
