/*
 * Joins a person's title and department into one line of text.
 */
#include "people/Person.h"

#include "core/Text.h"

namespace people {

std::optional<QString> Person::role() const {
    QStringList parts;
    for (const std::optional<QString>& part : {title, department}) {
        if (!part) continue;
        // A blank part counts as missing: title "  " with department "Sales" gives "Sales",
        // without a leading comma.
        const QString trimmed = core::text::trimmedSpacesAndTabs(*part);
        if (!trimmed.isEmpty()) parts.append(trimmed);
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(", "));
}

}  // namespace people
