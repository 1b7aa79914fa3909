/*
 * Keeps two maps made from the people list, so that a typed name becomes a link identifier and an
 * identifier becomes a current name. update() fills new maps first and swaps both in under the
 * lock that the lookups also take, so no lookup meets a half-filled map.
 */
#include "people/PeopleLinkResolver.h"

#include "core/Text.h"
#include "people/PeopleLinks.h"

#include <utility>

namespace people {

PeopleLinkResolver& PeopleLinkResolver::shared() {
    static PeopleLinkResolver resolver;
    return resolver;
}

void PeopleLinkResolver::update(const PersonList& people) {
    QHash<QString, QString> byName;
    QHash<QString, QString> byID;
    byName.reserve(qsizetype(people.size()));
    byID.reserve(qsizetype(people.size()));
    for (const Person& p : people) {
        byID.insert(p.id, p.displayName);
        const QString lower = core::text::lowercased(p.displayName);
        // The order of the list decides who a shared name means: with "Ann" before "ann", both
        // resolve to the first.
        if (!byName.contains(lower)) byName.insert(lower, p.id);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (byName == byName_ && byID == byID_) return;
        std::swap(byName, byName_);
        std::swap(byID, byID_);
        ++stamp_;
    }
    // The old maps are released here, outside the lock.
}

std::optional<PeopleLinkResolver::Resolution> PeopleLinkResolver::resolve(const QString& displayName, Range) const {
    const QString lower = core::text::lowercased(core::text::trimmedSpacesAndTabs(displayName));
    QString key;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = byName_.constFind(lower);
        if (found == byName_.cend()) return std::nullopt;
        // Copied under the lock, because update() may swap the map away once it is released.
        key = *found;
    }
    return Resolution{PeopleLinks::linkID(key), true};
}

std::optional<QString> PeopleLinkResolver::name(const QString& linkID) const {
    const std::optional<QString> key = PeopleLinks::key(linkID);
    if (!key) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = byID_.constFind(*key);
    if (found == byID_.cend()) return std::nullopt;
    return *found;
}

std::uint64_t PeopleLinkResolver::fingerprint() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stamp_;
}

}  // namespace people
