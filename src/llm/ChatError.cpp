/*
 * Gives each chat failure its fixed sentence, handed to the base class on construction.
 */
#include "llm/ChatError.h"

namespace llm {

ChatError::ChatError(Kind kind) : core::DescribedError(sentence(kind)), kind_(kind) {}

QString ChatError::sentence(Kind kind) {
    switch (kind) {
    case Kind::emptyQuestion: return QStringLiteral("Ask a question first.");
    case Kind::noHistory: return QStringLiteral("There are no recorded meetings to ask about yet.");
    // Shares the final return, which also covers a value outside the enumerators.
    case Kind::emptyAnswer: break;
    }
    return QStringLiteral("The answer came back empty. Try asking again.");
}

}  // namespace llm
