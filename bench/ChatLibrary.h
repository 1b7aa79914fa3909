#pragma once
// The chat benchmarks' library (QUILLMERE_CHAT_BENCH_SESSIONS, 10,000 one-hour
// meetings by default, 90 % with summaries, about ten that mention
// "Kubernetes") in the SQLite store with its search index built, loaded once
// per program. QUILLMERE_CHAT_BENCH_DIR keeps it between runs.
#include "MeetingCorpus.h"
#include "ProcessMemory.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/SQLiteSessionStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace benchchat {

using sessions::Session;

inline int librarySize() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUILLMERE_CHAT_BENCH_SESSIONS", &ok);
    return ok && n > 0 ? n : 10000;
}

using benchmem::resetPeakMemory;
using benchmem::statusMB;

struct ChatLibrary {
    QTemporaryDir dir;
    QString base;
    std::unique_ptr<sessions::SQLiteSessionStore> store;
    std::vector<Session> sessions;
    std::vector<const Session*> pointers;
    double buildSeconds = 0;
    double loadedMB = 0;

    ChatLibrary() {
        const int n = librarySize();
        // QUILLMERE_CHAT_BENCH_DIR keeps the library between runs (it takes minutes to index).
        const QString kept = qEnvironmentVariable("QUILLMERE_CHAT_BENCH_DIR");
        base = kept.isEmpty() ? dir.path() : kept;
        const QString database = QDir(sessions::SessionStore::applicationFolder(base))
                                     .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName));
        // The rows go in as a database from before the index; the store's launch
        // work then indexes them all.
        if (!QFile::exists(database)) {
            store = std::make_unique<sessions::SQLiteSessionStore>(base);
            store->searchIndex().waitUntilIdle();
            store.reset();
            sessions::sqlite::Connection c(database);
            std::mt19937 rng(42);
            c.execute("BEGIN");
            const int rareEvery = std::max(1, n / 10);
            for (int i = 0; i < n; ++i) {
                Session s = benchcorpus::meeting(i, rng);
                if (i % 10 == 0) s.summary.reset();
                // A word about ten meetings say once.
                if (i % rareEvery == 7 % rareEvery)
                    s.segments[std::size_t(i) % s.segments.size()].text += QStringLiteral(" Kubernetes");
                const std::string payload = s.toJsonText();
                sessions::sqlite::Statement st =
                    c.prepare("INSERT INTO session (id, createdAt, updatedAt, payload) VALUES (?, ?, ?, ?)");
                st.bindText(1, s.id).bindReal(2, s.createdAt.unixSeconds()).bindReal(3, 0).bindBlob(4, payload).run();
            }
            c.execute("COMMIT");
        }
        QElapsedTimer timer;
        timer.start();
        store = std::make_unique<sessions::SQLiteSessionStore>(base);
        store->searchIndex().waitUntilIdle();
        buildSeconds = double(timer.elapsed()) / 1000.0;
        sessions = store->loadAll();
        for (const Session& s : sessions) pointers.push_back(&s);
        loadedMB = statusMB("VmRSS");
    }
};

inline ChatLibrary& chatLibrary() {
    static ChatLibrary library;
    return library;
}

}  // namespace benchchat
