/*
 * Tests the JSON-file store and the in-memory store through their public calls. The file cases
 * check both sides: what the store loads, and what the file on disk holds when read or written
 * directly. For the file store the two loads differ: loadAllThrowing keeps file order and throws
 * on an unusable file, while loadAll sorts newest first and gives an empty list instead. Writes
 * report failure by returning false and leave a file they cannot decode as it was.
 */
#include "sessions/FileSessionStore.h"
#include "sessions/InMemorySessionStore.h"

#include "sessions/StoreTestSupport.h"
#include "support/SessionJsonReference.h"
#include "support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using sessions::FileSessionStore;
using sessions::InMemorySessionStore;
using sessions::Session;
using sessions::SessionStoreError;
using namespace storetest;
namespace reference = testsupport::reference;

namespace {

class FileStoreTest : public ::testing::Test {
protected:
    // Must stay declared before the store: members are initialised in declaration order and the
    // store takes this folder's path. Destruction runs in reverse, so the folder goes last.
    testsupport::TempDir base;
    FileSessionStore store{base.path()};
    QString file() const { return appFile(base.path(), FileSessionStore::kFileName); }
    // Parses the raw file instead of asking the store, so a test sees the order on disk apart from
    // any sorting in a load.
    QStringList fileIds() const {
        QStringList out;
        for (const auto& s : core::json::parse(readFile(file())))
            out.push_back(core::toQString(s["id"].get<std::string>()));
        return out;
    }
};

TEST_F(FileStoreTest, MissingFileIsEmptyAndSaveCreatesIt) {
    EXPECT_TRUE(store.loadAll().empty());
    EXPECT_TRUE(store.loadAllThrowing().empty());
    // With no file there is nothing to remove, which counts as success. Neither the loads nor this
    // delete may create the file; the first save does.
    EXPECT_TRUE(store.deleteSession(QStringLiteral("A")));
    EXPECT_FALSE(QFileInfo::exists(file()));
    EXPECT_TRUE(store.isDurable());

    const Session a = makeSession("A", 100);
    ASSERT_TRUE(store.save(a));
    ASSERT_EQ(store.loadAll().size(), 1u);
    EXPECT_EQ(store.loadAll()[0], a);
    // Pretty-printed with sorted keys.
    const QByteArray text = readFile(file());
    EXPECT_TRUE(text.startsWith("[\n  {\n    \"attendees\": []")) << text.left(80).toStdString();
    // The mask keeps just the group and other read bits, so an empty result means no one but the
    // owner may read the saved sessions.
    EXPECT_EQ(QFileInfo(file()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

// Byte for byte what a pretty-printing DOM writer makes of the records with their keys sorted.
TEST_F(FileStoreTest, FileLayoutIsTheDomWritersPrettySortedForm) {
    // The record is varied on purpose: a fractional date, nested lists, an unset optional, and a
    // summary with quotes, a line break and a non-ASCII letter, so that number form, nesting and
    // escaping are compared too.
    Session a = makeSession("A", 100.25);
    a.segments[0].words = std::vector<Session::WordTiming>{{QStringLiteral("hello"), 0, 400}};
    a.segments[0].speakerId = 1;
    sessions::Participant ana;
    ana.name = QStringLiteral("Ana");
    ana.email = QStringLiteral("ana@example.com");
    a.participants = {ana};
    a.sharedNote = Session::SharedNote{QStringLiteral("n1"), QStringLiteral("https://example.com/n1"),
                                       QStringLiteral("7d"), std::nullopt, core::Date(700000000.5)};
    a.summary = QStringLiteral("# Summary\n\"quoted\" é");
    const Session b = makeSession("B", 200);
    ASSERT_TRUE(store.save(a));
    ASSERT_TRUE(store.save(b));
    const core::OrderedJson list = core::OrderedJson::array({reference::toJson(a), reference::toJson(b)});
    EXPECT_EQ(readFile(file()).toStdString(), core::json::dumpPretty(core::json::sorted(list)));

    ASSERT_TRUE(store.deleteSession(QStringLiteral("A")));
    ASSERT_TRUE(store.deleteSession(QStringLiteral("B")));
    // Removing the last session leaves an empty array, not a missing file.
    EXPECT_EQ(readFile(file()), "[]");
}

TEST_F(FileStoreTest, SaveAppendsNewAndReplacesInPlace) {
    store.save(makeSession("B", 200));
    store.save(makeSession("A", 100));
    store.save(makeSession("C", 300));
    // B already sits at index 0, so this save must rewrite that entry and not append a fourth.
    // Sorted by creation time (300, 200, 100) the list reads C, B, A, which puts the changed B at
    // index 1.
    Session changed = makeSession("B", 200, QStringLiteral("changed"));
    store.save(changed);

    EXPECT_EQ(fileIds(), (QStringList{"B", "A", "C"}));
    EXPECT_EQ(ids(store.loadAllThrowing()), (QStringList{"B", "A", "C"}));  // file order
    auto all = store.loadAll();
    EXPECT_EQ(ids(all), (QStringList{"C", "B", "A"}));  // newest first
    EXPECT_EQ(all[1], changed);
}

TEST_F(FileStoreTest, EqualCreatedAtKeepsFileOrder) {
    // Equal creation times need a stable sort; an unstable one could shuffle sessions between
    // loads.
    for (const char* id : {"X", "Y", "Z"}) store.save(makeSession(id, 100));
    EXPECT_EQ(ids(store.loadAll()), (QStringList{"X", "Y", "Z"}));
}

TEST_F(FileStoreTest, DeleteOfUnknownIdLeavesTheFileByteForByte) {
    store.save(makeSession("A", 100));
    const QByteArray before = readFile(file());
    // Comparing the bytes alone would miss a rewrite with identical content; the modification time
    // shows it.
    const QDateTime modified = QFileInfo(file()).lastModified();
    EXPECT_TRUE(store.deleteSession(QStringLiteral("nope")));
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(QFileInfo(file()).lastModified(), modified);
}

TEST_F(FileStoreTest, DuplicateIdsSaveReplacesFirstDeleteRemovesAll) {
    const Session a1 = makeSession("A", 100, QStringLiteral("one"));
    const Session b = makeSession("B", 200);
    const Session a2 = makeSession("A", 100, QStringLiteral("two"));
    // Saving replaces an existing id, so the store would not produce this list itself and it is
    // written by hand. Saving a3 changes the first A and leaves a2, giving a3, b, a2; deleting A
    // then removes both.
    const std::string list = "[" + a1.toJsonText() + "," + b.toJsonText() + "," + a2.toJsonText() + "]";
    ASSERT_TRUE(writeFile(file(), QByteArray::fromStdString(list)));

    const Session a3 = makeSession("A", 100, QStringLiteral("three"));
    ASSERT_TRUE(store.save(a3));
    EXPECT_EQ(store.loadAllThrowing(), (std::vector<Session>{a3, b, a2}));

    ASSERT_TRUE(store.deleteSession(QStringLiteral("A")));
    EXPECT_EQ(store.loadAllThrowing(), std::vector<Session>{b});
}

// A file that exists but cannot be used is reported, never replaced.
TEST_F(FileStoreTest, UnusableFileIsReportedAndKept) {
    struct Case {
        const char* name;
        QByteArray content;  // empty: a folder stands where the file should be
        SessionStoreError::Code code;
    };
    // The garbage starts with a NUL, so its length of 11 is given explicitly; without it the array
    // would come out empty, and empty content selects the folder case. The last case shows that
    // one bad element fails the whole strict load.
    const Case cases[] = {
        {"folder in place of the file", QByteArray(), SessionStoreError::Code::fileUnreadable},
        {"garbage", QByteArray("\x00\x01 not json", 11), SessionStoreError::Code::fileUndecodable},
        {"not an array", QByteArray(R"({"id":"A"})"), SessionStoreError::Code::fileUndecodable},
        {"one element fails", QByteArray(R"([{"id":"A","sourceType":"radio"}])"),
         SessionStoreError::Code::fileUndecodable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        FileSessionStore s(dir.path());
        const QString path = appFile(dir.path(), FileSessionStore::kFileName);
        if (c.content.isEmpty())
            ASSERT_TRUE(QDir().mkpath(path));
        else
            ASSERT_TRUE(writeFile(path, c.content));

        EXPECT_TRUE(s.loadAll().empty());
        try {
            s.loadAllThrowing();
            // Reached only if the load returned normally, which would otherwise let the case pass
            // without checking a code.
            ADD_FAILURE() << "no error";
        } catch (const SessionStoreError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_FALSE(e.description().isEmpty());
        }
        // A save that treated the undecodable file as empty would overwrite whatever could still
        // be rescued from it.
        EXPECT_FALSE(s.save(makeSession("B", 1)));
        EXPECT_FALSE(s.deleteSession(QStringLiteral("A")));
        if (!c.content.isEmpty())
            EXPECT_EQ(readFile(path), c.content);
        else
            EXPECT_TRUE(QFileInfo(path).isDir());
    }
}

TEST(FileStoreBase, DefaultBaseDirectoryIsTheUserDataFolder) {
    testsupport::TempDir dir;
    const QString data = dir.file(QStringLiteral("missing/share"));
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    const QString base = FileSessionStore::defaultBaseDirectory();
    // Restored before the checks, so that later tests in the same process do not inherit the
    // temporary folder.
    qputenv("XDG_DATA_HOME", saved);
    EXPECT_EQ(base, data);
    EXPECT_TRUE(QFileInfo(data).isDir());  // created when missing
}

TEST(MemoryStore, SeedSaveDeleteAndOrder) {
    InMemorySessionStore empty;
    EXPECT_TRUE(empty.loadAll().empty());
    EXPECT_FALSE(empty.isDurable());
    const Session a = makeSession("A", 100);
    EXPECT_TRUE(empty.save(a));
    EXPECT_EQ(empty.loadAll(), std::vector<Session>{a});

    // Of two seeds with the same id the later stays; the list is newest first.
    const Session late = makeSession("A", 150, QStringLiteral("later"));
    // The seeds are A at 100, B at 300, A at 150 and C at 200. The later A replaces the earlier,
    // leaving 300, 200, 150, so A comes last with the later content.
    InMemorySessionStore seeded({a, makeSession("B", 300), late, makeSession("C", 200)});
    auto all = seeded.loadAllThrowing();
    EXPECT_EQ(ids(all), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(all[2], late);
    EXPECT_TRUE(seeded.deleteSession(QStringLiteral("C")));
    // Deleting an id that is already gone succeeds, as it does in the file store.
    EXPECT_TRUE(seeded.deleteSession(QStringLiteral("C")));
    EXPECT_EQ(ids(seeded.loadAll()), (QStringList{"B", "A"}));
}

}  // namespace
