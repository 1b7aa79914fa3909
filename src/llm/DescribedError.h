#pragma once
// Errors of the language-model path carry one sentence, their description;
// callers classify failures by words in it.
#include <QString>

#include <exception>
#include <string>

namespace llm {

class DescribedError : public std::exception {
public:
    explicit DescribedError(QString description);
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};

// The description of any error: ours, a transport error's message, else what().
QString describe(const std::exception_ptr& error);
// A failure of the network layer (core::TransportError).
bool isTransportError(const std::exception_ptr& error);

// How a failure is worded for the user: a failed verification (its description
// names "attestation" or "measurement", in any case), else a network failure
// (a transport error, or "network" in the description), else anything else.
enum class FailureKind { verification, network, other };
FailureKind failureKind(const std::exception_ptr& error);

}  // namespace llm
