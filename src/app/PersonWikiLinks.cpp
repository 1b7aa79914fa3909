#include "app/PersonWikiLinks.h"

#include "people/PeopleLinks.h"

namespace app {

std::optional<markdown::WikiLinkResolution> PersonWikiLinks::resolve(const QString& displayName,
                                                                     markdown::TextRange range) const {
    // A stored person link is asked by its identifier: it stands for someone
    // while the people list knows that person.
    if (people::PeopleLinks::key(displayName))
        return markdown::WikiLinkResolution{displayName, people_.name(displayName).has_value()};
    const auto found = people_.resolve(displayName, {range.location, range.length});
    if (!found) return std::nullopt;
    return markdown::WikiLinkResolution{found->id, found->exists};
}

}  // namespace app
