/*
 * Keeps an error's sentence in two forms and reads failures back out of exception pointers. The
 * text comes from describe and the type test from isTransportError; failureKind combines both to
 * choose how a failure is worded.
 */
#include "llm/DescribedError.h"

#include "core/Http.h"

namespace llm {

// The pointer given out by what() points into what_, so the UTF-8 copy has to live in the error
// itself. It is built from description_, which is declared first and therefore ready.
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

FailureKind failureKind(const std::exception_ptr& error) {
    const QString text = describe(error);
    if (text.contains(QLatin1String("attestation"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("measurement"), Qt::CaseInsensitive))
        return FailureKind::verification;
    if (isTransportError(error) || text.contains(QLatin1String("network"), Qt::CaseInsensitive))
        return FailureKind::network;
    return FailureKind::other;
}

}  // namespace llm
