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

}  // namespace llm
