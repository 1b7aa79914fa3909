#pragma once
// The meeting summariser's shared parts: its error cases and the one retry
// rule of every language-model call.
#include "llm/DescribedError.h"

#include <exception>

namespace llm {

class AttestedSummarizer {
public:
    class AttestedError : public DescribedError {
    public:
        enum class Kind { mintFailed, notSignedIn };
        // `status` is the HTTP status of a refused token mint, 0 without an HTTP answer.
        static AttestedError mintFailed(int status);
        static AttestedError notSignedIn();
        Kind kind() const { return kind_; }
        int status() const { return status_; }

    private:
        AttestedError(Kind kind, int status, QString description);
        Kind kind_;
        int status_;
    };

    // Whether one immediate second attempt is worth making: never after a
    // refused mint or without sign-in, always after a network failure,
    // otherwise by the words of the error's description.
    static bool isRetryable(const std::exception_ptr& error);
};

}  // namespace llm
