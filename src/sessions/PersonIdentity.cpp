/*
 * Derives a person's key, preferring the email; the two prefixes keep a name that looks like an
 * address from matching an email key.
 */
#include "sessions/PersonIdentity.h"

#include "core/Text.h"
#include "sessions/Participant.h"

namespace sessions {

QString PersonIdentity::identity(const QString& name, const std::optional<QString>& email) {
    if (email)
        if (auto normalized = Participant::normalizedEmail(*email)) return QStringLiteral("email:") + *normalized;
    return QStringLiteral("name:") + core::text::lowercased(core::text::trimmed(name));
}

}  // namespace sessions
