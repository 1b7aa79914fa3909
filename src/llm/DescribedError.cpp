#include "llm/DescribedError.h"

#include "core/Http.h"

namespace llm {

DescribedError::DescribedError(QString description)
    : description_(std::move(description)),
      what_(description_.toStdString()) {}

QString describe(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const DescribedError& e) {
        return e.description();
    } catch (const core::TransportError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isTransportError(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const core::TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace llm
