// The directory cache file and the people cache files' one way of being
// written and read.
#include "people/AccountLinks.h"
#include "people/OrgDirectoryStore.h"
#include "people/PeopleCacheFile.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

using people::DirectoryPerson;
using people::OrgDirectoryCache;
using people::OrgInfo;
using people::PeopleCacheFile;

// These tests save directory and account link caches to a temporary folder, then compare the raw
// bytes, the permissions and the value read back. One helper reads a file, giving empty bytes if
// it can't be opened, and another puts down text for the reading tests. Damaged or missing files
// have to read as no value without a log line, while a failed write logs an error and leaves the
// earlier file alone. The log collector lives in the fixture, so its counts add up over a whole
// test.
QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE returns from the function it stands in, so this must return void, and a failure here
// does not stop the calling test.
void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One person has every field set and the other only an id and a state, so a round trip covers both
// present and absent optional fields. People are keyed by their own id.
OrgDirectoryCache fullCache() {
    OrgDirectoryCache c;
    c.ownerUserId = QStringLiteral("u1");
    c.org = OrgInfo{QStringLiteral("o1"), QStringLiteral("Acme"), QStringLiteral("d1")};
    DirectoryPerson ann{QStringLiteral("p1"),
                        QStringLiteral("ann@acme.test"),
                        QStringLiteral("Ann"),
                        QStringLiteral("Engineer"),
                        QStringLiteral("R&D"),
                        QStringLiteral("boss@acme.test"),
                        QStringLiteral("https://img.test/ann.png"),
                        QStringLiteral("active"),
                        QStringLiteral("2026-01-01T00:00:00+01:00")};
    DirectoryPerson bare;
    bare.id = QStringLiteral("p2");
    bare.state = QStringLiteral("active");
    c.people.insert(ann.id, ann);
    c.people.insert(bare.id, bare);
    c.serverTime = QStringLiteral("2026-01-02T00:00:00Z");
    return c;
}

class OrgCache : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // The Quillmere folder is not made here, so the first save has to create it. This member must
    // stay below dir, which it uses.
    QString path = QDir(dir.path()).filePath(QStringLiteral("Quillmere/org-directory.json"));
    testsupport::LogLines log;
};

TEST_F(OrgCache, UnusableFilesReadAsNothingAndLogNothing) {
    struct Case {
        const char* what;
        const char* content;  // null: no file at all
    };
    // Each text breaks one requirement. A single bad person or organisation makes the whole file
    // unusable; it is not skipped to save the rest.
    const Case cases[] = {
        {"a missing file", nullptr},
        {"not JSON", "{people"},
        {"a file without people", R"({"ownerUserId":"u1"})"},
        {"a person without state", R"({"people":{"p1":{"id":"p1","name":"Ann"}}})"},
        {"a person without id", R"({"people":{"p1":{"state":"active"}}})"},
        {"an organisation without name", R"({"org":{"id":"o1"},"people":{}})"},
        {"people that are no object", R"({"people":[]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the last case's file keeps the cases independent of their order.
        QFile::remove(path);
        if (c.content) {
            QDir().mkpath(QFileInfo(path).path());
            writeBytes(path, c.content);
        }
        EXPECT_FALSE(people::FileOrgDirectoryStore(path).load().has_value());
    }
    EXPECT_TRUE(log.messages(QStringLiteral("People")).isEmpty());
}

TEST_F(OrgCache, SavesCompactSortedAndPrivateAndReadsBackEqual) {
    people::FileOrgDirectoryStore store(path);
    store.save(fullCache());  // the folder does not exist yet
    const QByteArray first = readBytes(path);
    store.save(fullCache());
    EXPECT_EQ(readBytes(path), first) << "equal caches give identical bytes";
    // Keys are sorted at every level and absent fields are left out instead of written as null, so
    // p2 has only its id and state.
    EXPECT_EQ(first.toStdString(),
              R"({"org":{"directoryId":"d1","id":"o1","name":"Acme"},"ownerUserId":"u1","people":{)"
              R"("p1":{"department":"R&D","email":"ann@acme.test","id":"p1","managerEmail":"boss@acme.test",)"
              R"("name":"Ann","photoURL":"https://img.test/ann.png","state":"active",)"
              R"("title":"Engineer","updatedAt":"2026-01-01T00:00:00+01:00"},)"
              R"("p2":{"id":"p2","state":"active"}},"serverTime":"2026-01-02T00:00:00Z"})");
    // Only these bits are tested, since QFileInfo also reports separate bits for the current user.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(path).permissions() & (others | QFileDevice::ExeOwner), QFileDevice::Permissions());
    // The folder may keep the owner's execute bit, unlike the file, because a folder can't be
    // entered without it.
    EXPECT_EQ(QFileInfo(QFileInfo(path).path()).permissions() & others, QFileDevice::Permissions());
    EXPECT_EQ(store.load(), fullCache());

    // "people" is written even when empty, because a file without that key would read back as
    // nothing.
    store.save(OrgDirectoryCache{});
    EXPECT_EQ(readBytes(path), R"({"people":{}})") << "the empty cache";
    EXPECT_EQ(store.load(), OrgDirectoryCache{});
}

TEST_F(OrgCache, AccountLinkCacheRoundTripsWithIsoDates) {
    const QString linksPath = dir.file(QStringLiteral("people-account-links.json"));
    people::AccountLinkCache cache;
    cache.ownerUserId = QStringLiteral("u1");
    // The key has the 64 characters of a real hash. The date counts seconds from the start of 2001
    // in UTC, so 700000000.25 is written as 2023-03-08T20:26:40.250Z. Without a match, the entry
    // holds the check time alone.
    cache.entries.insert(QString(64, QLatin1Char('a')), {core::Date(700000000.25), std::nullopt});
    cache.entries.insert(
        QString(64, QLatin1Char('b')),
        {core::Date(700000100.0),
         people::QuillmereAccount{QStringLiteral("sam-id"), QStringLiteral("sam"), std::nullopt, std::nullopt}});
    people::FileAccountLinkStore store(linksPath);
    store.save(cache);
    EXPECT_EQ(store.load(), cache);
    const QByteArray bytes = readBytes(linksPath);
    EXPECT_TRUE(bytes.contains(R"({"checkedAt":"2023-03-08T20:26:40.250Z"})")) << bytes.toStdString();
    // The account has no name, so no "name" key appears between the handle and the user id.
    EXPECT_TRUE(bytes.contains(R"("match":{"handle":"sam","userId":"sam-id"})")) << bytes.toStdString();
    store.save(people::AccountLinkCache{});
    EXPECT_EQ(readBytes(linksPath), R"({"entries":{}})");
}

TEST_F(OrgCache, AFailedWriteLogsAndKeepsTheOldFile) {
    people::FileOrgDirectoryStore store(path);
    store.save(fullCache());
    const QByteArray before = readBytes(path);
    OrgDirectoryCache changed = fullCache();
    // The new cache must differ, or an overwritten file would look the same as a kept one.
    changed.serverTime = QStringLiteral("later");
    {
        // No file may be opened (folder permissions would not stop a test
        // that runs as root).
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        // Only the soft limit goes to 0. The hard limit stays, so the process may raise the soft
        // one again afterwards.
        rlimit none = old;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &none);
        store.save(changed);
        // The limit has to be back before readBytes runs, as that needs a file descriptor too and
        // would otherwise return empty bytes.
        setrlimit(RLIMIT_NOFILE, &old);
    }
    EXPECT_EQ(readBytes(path), before);
    const auto entries = log.entries(QStringLiteral("People"));
    // ASSERT, because the next lines index the first entry.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].message.startsWith(QStringLiteral("cache write failed: ")))
        << entries[0].message.toStdString();
    EXPECT_EQ(entries[0].level, core::LogLevel::error);

    // A folder that cannot be made: a file stands where it should be.
    const QString blocked = dir.file(QStringLiteral("blocked"));
    // The store would need a folder at this path, and a plain file already has the name.
    writeBytes(blocked, "x");
    people::FileOrgDirectoryStore(QDir(blocked).filePath(QStringLiteral("org-directory.json"))).save(fullCache());
    // The log still holds the line from the first failure, so one more makes 2.
    EXPECT_EQ(log.countContaining(QStringLiteral("People"), QStringLiteral("cache write failed: ")), 2);
}

}  // namespace
