/*
 * Turns accounts and the cache of lookup answers into JSON and back, and implements the two stores
 * that hold such a cache. Decoding throws on a missing or malformed required part, so one bad
 * entry rejects the whole cache instead of being skipped. The file store leaves reading and
 * writing to PeopleCacheFile, while the in-memory store guards its copy with a mutex.
 */
#include "people/AccountLinks.h"

#include "people/PeopleCacheFile.h"

namespace people {

namespace json = core::json;

core::Json QuillmereAccount::toJson() const {
    core::Json j = core::Json::object();
    j["userId"] = userId;
    if (handle) j["handle"] = *handle;
    if (name) j["name"] = *name;
    if (picture) j["picture"] = *picture;
    return j;
}

QuillmereAccount QuillmereAccount::fromJson(const core::Json& j) {
    // Filled by position, so the order must follow the struct's fields; the last three share a
    // type, and swapping them would still compile.
    return QuillmereAccount{json::required<QString>(j, "userId"), json::optional<QString>(j, "handle"),
                            json::optional<QString>(j, "name"), json::optional<QString>(j, "picture")};
}

core::Json AccountLinkCache::toJson() const {
    core::Json j = core::Json::object();
    if (ownerUserId) j["ownerUserId"] = *ownerUserId;
    core::Json byHash = core::Json::object();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        core::Json entry = core::Json::object();
        entry["checkedAt"] = it->checkedAt.iso8601(true);
        // An answer of "no account" is stored as an entry with only "checkedAt", which keeps it
        // distinct from a hash that was never looked up.
        if (it->match) entry["match"] = it->match->toJson();
        byHash[it.key().toStdString()] = std::move(entry);
    }
    j["entries"] = std::move(byHash);
    return j;
}

AccountLinkCache AccountLinkCache::fromJson(const core::Json& j) {
    AccountLinkCache c;
    c.ownerUserId = json::optional<QString>(j, "ownerUserId");
    const core::Json* byHash = json::field(j, "entries");
    // toJson writes "entries" even for an empty cache, so its absence is an error and not an empty
    // result.
    if (!byHash) throw core::JsonDecodeError("entries", "missing required key");
    if (!byHash->is_object()) throw core::JsonDecodeError("entries", "expected an object");
    for (auto it = byHash->begin(); it != byHash->end(); ++it) {
        const std::optional<core::Date> at = core::Date::parseIso8601(json::required<QString>(*it, "checkedAt"));
        if (!at) throw core::JsonDecodeError("checkedAt", "not an ISO 8601 time");
        Entry entry{*at, std::nullopt};
        if (const core::Json* match = json::field(*it, "match")) entry.match = QuillmereAccount::fromJson(*match);
        c.entries.insert(core::toQString(it.key()), std::move(entry));
    }
    return c;
}

std::optional<AccountLinkCache> FileAccountLinkStore::load() { return PeopleCacheFile::load<AccountLinkCache>(path_); }

void FileAccountLinkStore::save(const AccountLinkCache& cache) { PeopleCacheFile::save(cache, path_); }

// Never returns nullopt: a store made without a cache yields an empty one. The lock is taken
// inside cache(), and the mutex is not recursive, so it must not be held here.
std::optional<AccountLinkCache> InMemoryAccountLinkStore::load() { return cache(); }

void InMemoryAccountLinkStore::save(const AccountLinkCache& cache) {
    std::lock_guard lock(mutex_);
    cache_ = cache;
}

AccountLinkCache InMemoryAccountLinkStore::cache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

}  // namespace people
