#include "app/PersonWikiLinks.h"

namespace app {

std::optional<markdown::WikiLinkResolution> PersonWikiLinks::resolve(const QString& displayName,
                                                                     markdown::TextRange range) const {
    const auto found = people_.resolve(displayName, {range.location, range.length});
    if (!found) return std::nullopt;
    return markdown::WikiLinkResolution{found->id, found->exists};
}

}  // namespace app
