#pragma once
// The base of every error that carries one sentence for the user, its
// description, and the one way to get that sentence from any failure.
#include <QString>

#include <exception>
#include <string>

namespace core {

class DescribedError : public std::exception {
public:
    explicit DescribedError(QString description);
    // For an error whose what() (the log's text) is not its sentence.
    DescribedError(QString description, std::string what);

    // The sentence for the user.
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString description_;
    std::string what_;
};

// The sentence for the user of any failure: a DescribedError's description,
// else what() of any other exception, else "unknown error". Empty for no error.
QString describe(const std::exception_ptr& error);

}  // namespace core
