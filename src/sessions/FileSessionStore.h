#pragma once
// The older store: every session in one JSON file, "sessions.json", rewritten
// whole on every change. It is the source of the one-time import into the
// database, and the store of a launch on which the database cannot be opened
// before any import has completed.
#include "sessions/SessionStore.h"

#include <functional>
#include <mutex>

namespace sessions {

class FileSessionStore final : public SessionStore {
public:
    static constexpr const char* kFileName = "sessions.json";

    // The base folder of the application's own files: the per-user data folder
    // ($XDG_DATA_HOME), created when missing; the temporary folder when that
    // cannot be had. Our files live in its "Quillmere" folder.
    static QString defaultBaseDirectory();

    // Touches no file.
    explicit FileSessionStore(const QString& baseDirectory);

    // Newest first by createdAt; equal times keep their order in the file.
    std::vector<Session> loadAll() const override;
    // The file's order; a missing file is the empty list.
    std::vector<Session> loadAllThrowing() const override;
    // A new session is appended; an existing one is replaced where it stands.
    // A file that exists but cannot be read is never replaced: the save fails.
    bool save(const Session& session) override;
    bool deleteSession(const QString& id) override;
    // The check and the write happen under the store's lock, in one read of the file.
    StampedWrite saveIfStamp(const Session& session, std::optional<core::Date> expected) override;
    StampedWrite deleteIfStamp(const QString& id, std::optional<core::Date> expected) override;
    // Reads the file a block at a time: one block and one batch in memory.
    void forEachBatch(std::size_t batchSize, const std::function<bool(std::vector<Session>&)>& batch) const override;
    // The same, except that a note that does not decode is left out and
    // handed to `skipped` with its "id" ("" when it has none readable) and the
    // reason; a file whose list itself is broken still throws.
    using Skipped = std::function<void(const QString& id, const QString& why)>;
    void forEachReadableBatch(std::size_t batchSize, const std::function<bool(std::vector<Session>&)>& batch,
                              const Skipped& skipped) const;
    // Counts the file's sessions without decoding them.
    std::size_t countThrowing() const override;
    bool isDurable() const override { return true; }

    const QString& fileURL() const { return fileURL_; }
    const QString& directory() const { return directory_; }

private:
    std::vector<Session> read() const;  // throws SessionStoreError
    bool write(const std::vector<Session>& sessions) const;
    // Hands each element's text of the file's array to `element` (false: stop),
    // then what it left in the batch to `rest`. Throws SessionStoreError.
    void scan(const std::function<bool(std::string_view, std::vector<Session>&)>& element,
              const std::function<void(std::vector<Session>&)>& rest) const;
    // Reads the list, lets `change` edit it, and writes it back when `change`
    // returns true. A file that cannot be read is never rewritten.
    bool update(const std::function<bool(std::vector<Session>&)>& change);

    QString directory_;
    QString fileURL_;
    // Held for each whole operation: save and delete read and rewrite the file.
    mutable std::mutex mutex_;
};

}  // namespace sessions
