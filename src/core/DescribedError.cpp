/*
 * Keeps the user's sentence beside the log's text, and gets a sentence from a held exception by
 * rethrowing it and catching the most specific type first.
 */
#include "core/DescribedError.h"

namespace core {

DescribedError::DescribedError(QString description)
    : description_(std::move(description)),
      what_(description_.toStdString()) {}

DescribedError::DescribedError(QString description, std::string what)
    : description_(std::move(description)),
      what_(std::move(what)) {}

QString describe(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const DescribedError& e) {
        return e.description();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // An empty what() falls through to the general sentence below.
        if (!text.isEmpty()) return text;
    } catch (...) {}
    return QStringLiteral("unknown error");
}

}  // namespace core
