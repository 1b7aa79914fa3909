/*
 * Sorts an exception into verification, network or other by its type and the words of its
 * description.
 */
#include "llm/FailureKind.h"

#include "core/DescribedError.h"
#include "core/Http.h"

namespace llm {

bool isTransportError(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so null is answered first.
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
    const QString text = core::describe(error);
    // Tested before the network case, so a transport error whose message mentions "attestation"
    // counts as verification.
    if (text.contains(QLatin1String("attestation"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("measurement"), Qt::CaseInsensitive))
        return FailureKind::verification;
    if (isTransportError(error) || text.contains(QLatin1String("network"), Qt::CaseInsensitive))
        return FailureKind::network;
    return FailureKind::other;
}

}  // namespace llm
