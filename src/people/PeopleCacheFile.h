#pragma once
// The one way every people cache file is written and read: compact JSON with
// the keys of every object sorted, so equal caches give identical bytes,
// written atomically and private to the user (folder 0700, file 0600). The
// files hold colleagues' names and addresses, so nothing of them is logged.
#include "core/Json.h"

#include <QString>

#include <optional>

namespace people {

struct PeopleCacheFile {
    PeopleCacheFile() = delete;

    // Never fails towards the caller: a failure is logged ("cache write
    // failed: " and the reason) and the old file stays as it was.
    template <class T>
    static void save(const T& value, const QString& path) {
        saveJson(value.toJson(), path);
    }
    // Nothing, and no log line, when the file is missing or unusable.
    template <class T>
    static std::optional<T> load(const QString& path) {
        const std::optional<core::Json> j = loadJson(path);
        if (!j) return std::nullopt;
        try {
            return T::fromJson(*j);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    static void saveJson(const core::Json& value, const QString& path);
    static std::optional<core::Json> loadJson(const QString& path);
};

}  // namespace people
