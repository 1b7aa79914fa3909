#pragma once
// The accounts that may use developer-only functions. Both lists are build
// settings (QUILLMERE_DEVELOPER_USER_IDS, QUILLMERE_DEVELOPER_EMAILS, entries
// separated by ";"), empty by default: no address or identifier is kept in
// the sources.
#include "app/StateTypes.h"

#include <QSet>

namespace app {

struct DeveloperAccess {
    DeveloperAccess() = delete;
    static const QSet<QString>& userIDs();
    static const QSet<QString>& emails();  // lower case
    // A listed user identifier (exact), else a listed e-mail address (compared in lower case).
    static bool qualifies(const OptionalText& userID, const OptionalText& email);
    static bool qualifies(const OptionalText& userID, const OptionalText& email, const QSet<QString>& userIDs,
                          const QSet<QString>& emails);
};

}  // namespace app
