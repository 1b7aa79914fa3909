// The mirror's bookkeeping in its file, and in memory for tests.
#include "agents/AgentMirrorState.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using agents::AgentMirrorState;
using agents::FileAgentMirrorStateStore;

namespace {

// The pending deletes are given as z, c and live in an unordered set, so the file's order has to
// come from sorting. The id b is in both maps to show that each keeps its own stamp.
AgentMirrorState storedMirrorState() {
    AgentMirrorState s;
    s.uploaded.insert(QStringLiteral("b"), QStringLiteral("2026-01-01T00:00:00.000Z"));
    s.rejected.insert(QStringLiteral("b"), QStringLiteral("2026-01-02T00:00:00.000Z"));
    s.pendingDeletes = {QStringLiteral("z"), QStringLiteral("c")};
    return s;
}

void writeMirrorFile(const QString& path, const QByteArray& text) {
    // The folder is made here because a test may write the file before the store has ever saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

QByteArray readMirrorFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, the same as one with no content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MirrorStateStore, SavesCompactSortedPrivateAndLoadsItBack) {
    testsupport::TempDir dir;
    FileAgentMirrorStateStore store(dir.path());
    EXPECT_EQ(store.fileURL(), dir.path() + "/Quillmere/agent-mirror-state.json");
    // Nothing is written before the first save.
    EXPECT_EQ(store.load(), AgentMirrorState{});
    EXPECT_FALSE(QFile::exists(store.fileURL()));

    store.save(storedMirrorState());
    EXPECT_EQ(readMirrorFile(store.fileURL()),
              R"({"enabled":true,"pendingDeletes":["c","z"],"rejected":{"b":"2026-01-02T00:00:00.000Z"},)"
              R"("uploaded":{"b":"2026-01-01T00:00:00.000Z"}})");
    // The owner's bits are checked apart from these, since the file must be readable and writable
    // by its owner but not executable. Qt can also report bits for the current user; the mask
    // below leaves them out.
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(store.fileURL()) & (others | QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner),
              QFile::ReadOwner | QFile::WriteOwner);
    // Only group and others are tested, because the owner needs the execute bit to enter a folder.
    EXPECT_EQ(QFile::permissions(store.directory()) & others, QFile::Permissions());
    // A second store on the same folder has nothing in memory, so what it returns was read from
    // the file.
    EXPECT_EQ(FileAgentMirrorStateStore(dir.path()).load(), storedMirrorState());
}

TEST(MirrorStateStore, AFileThatDoesNotDecodeGivesTheDefaultState) {
    testsupport::TempDir dir;
    FileAgentMirrorStateStore store(dir.path());
    // Each entry breaks one thing and leaves the rest valid, so a result equal to the default
    // shows that the file is taken whole or not at all.
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"no pendingDeletes", R"({"enabled":true,"rejected":{},"uploaded":{}})"},
        {"no uploaded", R"({"enabled":true,"pendingDeletes":[],"rejected":{}})"},
        {"enabled as a string", R"({"enabled":"yes","pendingDeletes":[],"rejected":{},"uploaded":{}})"},
        {"a stamp that is a number", R"({"enabled":true,"pendingDeletes":[],"rejected":{},"uploaded":{"a":1}})"},
        {"not JSON", "{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMirrorFile(store.fileURL(), c.text);
        EXPECT_EQ(store.load(), AgentMirrorState{});
        // Loading leaves a damaged file as it is.
        EXPECT_EQ(readMirrorFile(store.fileURL()), c.text);
    }
}

TEST(MirrorStateStore, AnExtraKeyLoadsAndGoesAtTheNextSave) {
    testsupport::TempDir dir;
    FileAgentMirrorStateStore store(dir.path());
    writeMirrorFile(store.fileURL(),
                    R"({"enabled":false,"extra":1,"pendingDeletes":["x"],"rejected":{},"uploaded":{}})");
    AgentMirrorState loaded = store.load();
    // A new state is enabled, so false can only have come from the file and proves that the extra
    // key did not make it fail to decode.
    EXPECT_FALSE(loaded.enabled);
    EXPECT_EQ(loaded.pendingDeletes, QSet<QString>{QStringLiteral("x")});
    store.save(loaded);
    EXPECT_EQ(readMirrorFile(store.fileURL()).indexOf("extra"), -1);
}

TEST(MirrorStateStore, AFailedSaveIsLoggedAndChangesNothing) {
    testsupport::TempDir dir;
    // The product folder is a file, so nothing can be made inside it.
    writeMirrorFile(dir.file("Quillmere"), "not a folder");
    FileAgentMirrorStateStore blocked(dir.path());
    // The log capture has to exist before the save whose line it counts.
    testsupport::LogLines log;
    blocked.save(storedMirrorState());
    EXPECT_EQ(log.countContaining(QStringLiteral("Mirror"), QStringLiteral("state write failed: ")), 1);
    // The save neither replaced nor removed what stood in its way.
    EXPECT_EQ(readMirrorFile(dir.file("Quillmere")), "not a folder");
}

TEST(MirrorStateStore, InMemoryGivesBackTheLastSave) {
    agents::InMemoryAgentMirrorStateStore store;
    EXPECT_EQ(store.load(), AgentMirrorState{});
    store.save(storedMirrorState());
    EXPECT_EQ(store.load(), storedMirrorState());
}

}  // namespace
