/*
 * Turns the two build-time lists into sets and checks an account against them; each set is built
 * once, on first use, and kept for the life of the process.
 */
#include "app/DeveloperAccess.h"

#include <QRegularExpression>

namespace app {

namespace {

// Splits at commas as well as semicolons and drops blank entries: "A; b,,c" gives a, b and c when
// lowerCase is set.
QSet<QString> developerListFromBuild(const char* joined, bool lowerCase) {
    QSet<QString> set;
    for (QString entry :
         QString::fromUtf8(joined).split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        if (!entry.isEmpty()) set.insert(lowerCase ? entry.toLower() : entry);
    }
    return set;
}

}  // namespace

const QSet<QString>& DeveloperAccess::userIDs() {
    static const QSet<QString> set = developerListFromBuild(QUILLMERE_DEVELOPER_USER_IDS, false);
    return set;
}

const QSet<QString>& DeveloperAccess::emails() {
    static const QSet<QString> set = developerListFromBuild(QUILLMERE_DEVELOPER_EMAILS, true);
    return set;
}

bool DeveloperAccess::qualifies(const OptionalText& userID, const OptionalText& email) {
    return qualifies(userID, email, userIDs(), emails());
}

bool DeveloperAccess::qualifies(const OptionalText& userID, const OptionalText& email, const QSet<QString>& ids,
                                const QSet<QString>& addresses) {
    // An identifier that is not listed does not settle the matter, as the address may still match.
    // Only the address passed in is lowered, so the set must already hold lower-case entries.
    if (userID && ids.contains(*userID)) return true;
    return email && addresses.contains(email->toLower());
}

}  // namespace app
