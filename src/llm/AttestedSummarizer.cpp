#include "llm/AttestedSummarizer.h"

#include <array>

namespace llm {

AttestedSummarizer::AttestedError::AttestedError(Kind kind, int status, QString description)
    : DescribedError(std::move(description)),
      kind_(kind),
      status_(status) {}

AttestedSummarizer::AttestedError AttestedSummarizer::AttestedError::mintFailed(int status) {
    QString text;
    if (status == 503)
        text = QStringLiteral("Attested summaries are temporarily unavailable. Try again shortly.");
    else if (status == 401)
        text = QStringLiteral("Your session expired. Sign in again to generate summaries.");
    else
        text = QStringLiteral("Couldn't start a secure session (server error %1).").arg(status);
    return {Kind::mintFailed, status, text};
}

AttestedSummarizer::AttestedError AttestedSummarizer::AttestedError::notSignedIn() {
    return {Kind::notSignedIn, 0, QStringLiteral("Sign in to generate summaries.")};
}

bool AttestedSummarizer::isRetryable(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const AttestedError&) {
        return false;
    } catch (...) {}
    if (isTransportError(error)) return true;

    static constexpr std::array kNeverRetried{"attestation", "mismatch", "publisher", "signature", "verif"};
    static constexpr std::array kRetried{"handshake",
                                         "finalize",
                                         "network",
                                         "timed out",
                                         "timeout",
                                         "connection",
                                         "empty response",
                                         "empty completion",
                                         "session id",
                                         "measurements.json",
                                         "tee-proxy error",
                                         "decrypt",
                                         "aead",
                                         "openstream",
                                         "invalid tag",
                                         "unauthorized",
                                         "401",
                                         "503"};
    const QString text = describe(error).toLower();
    for (const char* word : kNeverRetried)
        if (text.contains(QLatin1String(word))) return false;
    for (const char* word : kRetried)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

}  // namespace llm
