/*
 * Puts an SQLite, a file and an in-memory session store through the same mixed load and checks
 * that no save is lost. Writer threads save, save again and sometimes delete sessions of their own
 * while a reader keeps loading the whole list. The final count and notes are read only after the
 * writers and then the reader have been joined.
 */
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"

#include "sessions/StoreTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using sessions::Session;
using namespace storetest;

// Several threads save different sessions into one store while another reads:
// every save lands.
TEST(StoreConcurrency, ConcurrentSavesLoseNothing) {
    constexpr int kThreads = 6;
    // Keep this a multiple of 4. Each writer deletes at i = 0, 4 and 8, which is 12 / 4 = 3
    // sessions, so 6 * 9 = 54 remain. With 13 there would be a fourth deletion at i = 12, while 13
    // / 4 is still 3.
    constexpr int kPerThread = 12;
    testsupport::TempDir base;
    std::vector<std::pair<const char*, std::unique_ptr<sessions::SessionStore>>> stores;
    stores.emplace_back("sqlite", std::make_unique<sessions::SQLiteSessionStore>(base.path()));
    testsupport::TempDir jsonBase;
    stores.emplace_back("json", std::make_unique<sessions::FileSessionStore>(jsonBase.path()));
    stores.emplace_back("memory", std::make_unique<sessions::InMemorySessionStore>());

    for (auto& [name, store] : stores) {
        SCOPED_TRACE(name);
        std::atomic<int> failures{0};
        std::atomic<bool> done{false};
        std::thread reader([&, s = store.get()] {
            while (!done) s->loadAll();
        });
        {
            // The jthread destructors join the writers at the end of this block, so done is set
            // only after the last write.
            std::vector<std::jthread> writers;
            for (int t = 0; t < kThreads; ++t)
                writers.emplace_back([&, t, s = store.get()] {
                    for (int i = 0; i < kPerThread; ++i) {
                        Session session = makeSession(QStringLiteral("T%1-%2").arg(t).arg(i), t * 1000 + i);
                        if (!s->save(session)) ++failures;
                        session.notes = QStringLiteral("second save");
                        if (!s->save(session)) ++failures;
                        if (i % 4 == 0 && !s->deleteSession(session.id)) ++failures;
                    }
                });
        }
        done = true;
        reader.join();

        EXPECT_EQ(failures, 0);
        auto all = store->loadAll();
        EXPECT_EQ(all.size(), size_t(kThreads * (kPerThread - kPerThread / 4)));
        for (const Session& s : all) EXPECT_EQ(s.notes, QStringLiteral("second save")) << s.id.toStdString();
    }
}
