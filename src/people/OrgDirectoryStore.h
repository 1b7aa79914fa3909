#pragma once
// Where the directory client keeps its cache between runs: read once when the
// client is made, written whole after every change.
#include "people/DirectoryRecords.h"

#include <QString>

#include <mutex>
#include <optional>

namespace people {

class OrgDirectoryStore {
public:
    virtual ~OrgDirectoryStore() = default;
    virtual std::optional<OrgDirectoryCache> load() = 0;
    virtual void save(const OrgDirectoryCache& cache) = 0;
};

// "org-directory.json" in the product folder.
class FileOrgDirectoryStore final : public OrgDirectoryStore {
public:
    static constexpr const char* kFileName = "org-directory.json";
    explicit FileOrgDirectoryStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    std::optional<OrgDirectoryCache> load() override;
    void save(const OrgDirectoryCache& cache) override;

private:
    QString path_;
};

// For running the client without files; any thread.
class InMemoryOrgDirectoryStore final : public OrgDirectoryStore {
public:
    explicit InMemoryOrgDirectoryStore(OrgDirectoryCache cache = {}) : cache_(std::move(cache)) {}
    std::optional<OrgDirectoryCache> load() override;
    void save(const OrgDirectoryCache& cache) override;
    OrgDirectoryCache cache() const;

private:
    mutable std::mutex mutex_;
    OrgDirectoryCache cache_;
};

}  // namespace people
