/*
 * Builds the errors for a secure session that could not start, each holding a kind, an HTTP status
 * and a finished sentence for the user. The constructor is private, so errors are made through the
 * two factories, which word the sentence by the feature that asked.
 */
#include "llm/AttestedSessionError.h"

namespace llm {

AttestedSessionError::AttestedSessionError(Kind kind, int status, QString description)
    : DescribedError(std::move(description)),
      kind_(kind),
      status_(status) {}

AttestedSessionError AttestedSessionError::mintFailed(Feature feature, int status) {
    const bool chat = feature == Feature::chat;
    QString text;
    // Only 503 and 401 are worded per feature. Any other status, 0 included, reaches the last
    // branch, so 500 reads "(server error 500)".
    if (status == 503)
        text = chat ? QStringLiteral("Chat is temporarily unavailable. Try again shortly.")
                    : QStringLiteral("Attested summaries are temporarily unavailable. Try again shortly.");
    else if (status == 401)
        text = chat ? QStringLiteral("Your session expired. Sign in again to keep chatting.")
                    : QStringLiteral("Your session expired. Sign in again to generate summaries.");
    else
        text = QStringLiteral("Couldn't start a secure session (server error %1).").arg(status);
    return {Kind::mintFailed, status, text};
}

AttestedSessionError AttestedSessionError::notSignedIn(Feature feature) {
    // No enclave is named: nothing has been verified for a user who is signed out.
    return {Kind::notSignedIn, 0,
            feature == Feature::chat ? QStringLiteral("Sign in to ask about your meetings.")
                                     : QStringLiteral("Sign in to generate summaries.")};
}

}  // namespace llm
