/*
 * Keeps the directory cache either in a JSON file at a given path or in memory behind a mutex,
 * where it is copied in and out so that no caller holds a reference into the guarded value.
 */
#include "people/OrgDirectoryStore.h"

#include "people/PeopleCacheFile.h"

namespace people {

std::optional<OrgDirectoryCache> FileOrgDirectoryStore::load() {
    return PeopleCacheFile::load<OrgDirectoryCache>(path_);
}

void FileOrgDirectoryStore::save(const OrgDirectoryCache& cache) { PeopleCacheFile::save(cache, path_); }

// Gives a cache even when none was ever saved, where the file store may give nothing.
std::optional<OrgDirectoryCache> InMemoryOrgDirectoryStore::load() { return cache(); }

void InMemoryOrgDirectoryStore::save(const OrgDirectoryCache& cache) {
    std::lock_guard lock(mutex_);
    cache_ = cache;
}

OrgDirectoryCache InMemoryOrgDirectoryStore::cache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

}  // namespace people
