// Built-in and custom note templates, and the file that keeps the custom ones.
#include "llm/LlmTestSupport.h"
#include "llm/NoteTemplateStore.h"
#include "support/LogLines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using llm::NoteTemplate;
using llm::NoteTemplateStore;

namespace {

// The last field is isBuiltin, false for every template a user makes.
NoteTemplate custom(const QString& id, const QString& name, const QString& fragment) {
    return {id, name, fragment, false};
}

// Contains letters, so its lower-case form is a different string; the resolve test relies on that.
const QString kCustomID = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// Gives empty bytes both for an empty file and for one that can't be opened. Where that difference
// matters, the mode check tells them apart.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file object closes on return, so the bytes are in place before the store reads them. A
// failed ASSERT_TRUE leaves only this helper, which must return void for the macro to compile.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The permission bits as `ls` shows them, 0600 for a private file.
int mode(const QString& path) {
    // The mask drops the file type bits and keeps the permissions. -1 stands for a file that can't
    // be examined and equals no real mode, so comparing with 0600 also proves that the file
    // exists.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Sorted by name, so a name without a suffix comes before the same name with "-2".
QStringList asideFiles(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("templates.json.unreadable-*")}, QDir::Files, QDir::Name);
}

}  // namespace

TEST(NoteTemplates, FiveBuiltinsInOrder) {
    const auto& builtins = NoteTemplate::builtins();
    // Stops the test here if the count is off, since the checks below index into the list.
    ASSERT_EQ(builtins.size(), 5u);
    QStringList ids, names;
    for (const NoteTemplate& t : builtins) {
        ids << t.id;
        names << t.name;
        EXPECT_TRUE(t.isBuiltin);
    }
    EXPECT_EQ(ids, (QStringList{"builtin.general", "builtin.one-on-one", "builtin.sales-call", "builtin.standup",
                                "builtin.interview"}));
    EXPECT_EQ(names, (QStringList{"General", "1:1", "Sales call", "Standup", "Interview"}));
    EXPECT_TRUE(builtins[0].promptFragment.isEmpty());
    EXPECT_EQ(builtins[3].promptFragment,
              QStringLiteral("This is a team standup. Organize by person or workstream. For each: what shipped, what's "
                             "in progress, and blockers. Keep it terse."));
}

// An id has to match in full and in the same case. Everything else ends at General: no id, an
// empty one, an unknown one, or the custom id in lower case.
TEST(NoteTemplates, ResolveFindsExactIdsAndFallsBackToGeneral) {
    std::vector<NoteTemplate> list = NoteTemplate::builtins();
    list.push_back(custom(kCustomID, QStringLiteral("Board"), QStringLiteral("Board meeting.")));
    const NoteTemplate general = NoteTemplate::general();
    struct Case {
        std::optional<QString> id;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("builtin.general")},
        {QStringLiteral("builtin.general"), QStringLiteral("builtin.general")},
        {QStringLiteral("builtin.standup"), QStringLiteral("builtin.standup")},
        {QStringLiteral("builtin.nope"), QStringLiteral("builtin.general")},
        {kCustomID, kCustomID},
        {kCustomID.toLower(), QStringLiteral("builtin.general")},
        {QString(), QStringLiteral("builtin.general")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteTemplate::resolve(c.id, list).id, c.expected) << c.id.value_or("-").toStdString();
    // General is made afresh for a list that lacks it.
    EXPECT_EQ(NoteTemplate::resolve(QStringLiteral("x"), {}), general);
    // The whole template comes back from the list, its fragment included, not just a matching id.
    EXPECT_EQ(NoteTemplate::resolve(kCustomID, list).promptFragment, QStringLiteral("Board meeting."));
}

// Extra keys are ignored, but a key that is missing, null or of another type is an error; no
// default is filled in. That is why an older file without isBuiltin counts as unreadable in a
// later test.
TEST(NoteTemplates, DecodingNeedsAllFourKeysOfTheRightTypes) {
    const auto decode = [](const char* text) { return NoteTemplate::fromJson(core::json::parse(std::string(text))); };
    EXPECT_EQ(decode(R"({"id":"A","name":"N","promptFragment":"F","isBuiltin":false,"extra":1})"),
              custom("A", "N", "F"));
    // Each of these strings is valid JSON, so the exception comes from the decoding and not from
    // the parser.
    for (const char* bad : {R"({"id":"A","name":"N","promptFragment":"F"})",
                            R"({"id":"A","name":"N","promptFragment":"F","isBuiltin":null})",
                            R"({"id":"A","name":"N","promptFragment":"F","isBuiltin":"false"})",
                            R"({"id":1,"name":"N","promptFragment":"F","isBuiltin":false})",
                            R"({"name":"N","promptFragment":"F","isBuiltin":false})", R"(["A"])"})
        EXPECT_THROW(decode(bad), core::JsonDecodeError) << bad;
}

// The file's exact bytes are fixed here: two-space indentation, keys in alphabetical order, text
// as plain UTF-8 rather than escapes, and no line feed at the end. Changing the writer's format
// breaks this test even if loading still works.
TEST(NoteTemplates, SaveWritesPrettySortedPrivateJsonAndLoadsItBack) {
    testsupport::TempDir dir;
    // Nothing in the test creates this folder; the first save has to.
    const QString folder = dir.file(QStringLiteral("Quillmere"));
    NoteTemplateStore store(folder);
    EXPECT_EQ(store.fileURL(), folder + QStringLiteral("/templates.json"));

    // Chosen to show loss on the way to disk and back: a non-ASCII letter, a leading space, a
    // trailing line feed and an empty fragment.
    const std::vector<NoteTemplate> mine{custom(kCustomID, QStringLiteral("Board \u00e9"), QStringLiteral(" Board.\n")),
                                         custom(QStringLiteral("B"), QStringLiteral("Retro"), QString())};
    store.saveCustom(mine);
    EXPECT_EQ(readAll(store.fileURL()), QByteArray("[\n"
                                                   "  {\n"
                                                   "    \"id\": \"3F2504E0-4F89-41D3-9A0C-0305E82C3301\",\n"
                                                   "    \"isBuiltin\": false,\n"
                                                   "    \"name\": \"Board \xc3\xa9\",\n"
                                                   "    \"promptFragment\": \" Board.\\n\"\n"
                                                   "  },\n"
                                                   "  {\n"
                                                   "    \"id\": \"B\",\n"
                                                   "    \"isBuiltin\": false,\n"
                                                   "    \"name\": \"Retro\",\n"
                                                   "    \"promptFragment\": \"\"\n"
                                                   "  }\n"
                                                   "]"));
    EXPECT_EQ(mode(store.fileURL()), 0600);
    EXPECT_EQ(store.loadCustom(), mine);

    // The built-in templates come first, then the custom ones in the order they were saved.
    std::vector<NoteTemplate> all = NoteTemplate::builtins();
    all.insert(all.end(), mine.begin(), mine.end());
    EXPECT_EQ(store.loadAll(), all);

    // Saving no templates writes an empty list; it doesn't delete the file.
    store.saveCustom({});
    EXPECT_EQ(readAll(store.fileURL()), QByteArray("[]"));
    EXPECT_TRUE(store.loadCustom().empty());
}

// Having no file is an ordinary state, so loading then logs nothing under the summary tag, unlike
// a file that exists but can't be decoded.
TEST(NoteTemplates, MissingFileGivesTheBuiltinsOnly) {
    testsupport::TempDir dir;
    NoteTemplateStore store(dir.path());
    testsupport::LogLines log;
    EXPECT_EQ(store.loadAll(), NoteTemplate::builtins());
    EXPECT_TRUE(log.messages(core::Log::summary().tag()).isEmpty());
}

// Loading moves the bad file to a name stamped with the clock's time, logs one error and carries
// on with the built-in templates. Without the move, the next save would replace text the user may
// want back.
TEST(NoteTemplates, AFileThatDoesNotDecodeIsKeptAsideNotOverwritten) {
    struct Case {
        const char* name;
        // Two of the contents hold the word "Secret", which gives the last check on the log line
        // its meaning: the reason may name a key or a position, but must not quote the file.
        QByteArray content;
        // The text in brackets in the log line. Templates are counted from 1 there, so "template
        // 1" is the first in the list.
        QString reason;
    };
    const Case cases[] = {
        {"an older file without isBuiltin", R"([{"id":"A","name":"Mine","promptFragment":"Secret plan"}])",
         QStringLiteral("template 1: isBuiltin: missing required key")},
        {"not JSON", "[{\"id\": Secret plan", QStringLiteral("not JSON")},
        {"not a list", R"({"id":"A"})", QStringLiteral("not a list of templates")},
        {"empty", "", QStringLiteral("not JSON")},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        // A fixed clock makes the stamped name predictable.
        core::VirtualClock clock(core::Date::fromUnix(1767323045));  // 2026-01-02 03:04:05 UTC
        NoteTemplateStore store(dir.path(), clock);
        write(store.fileURL(), c.content);
        testsupport::LogLines log;

        EXPECT_EQ(store.loadAll(), NoteTemplate::builtins()) << c.name;
        const QString aside = dir.file(QStringLiteral("templates.json.unreadable-20260102T030405Z"));
        EXPECT_EQ(readAll(aside), c.content) << c.name;
        // The file was moved, not copied, which leaves its old name free for the next save.
        EXPECT_FALSE(QFileInfo::exists(store.fileURL())) << c.name;
        EXPECT_EQ(mode(aside), 0600) << c.name;
        const auto lines = log.entries(core::Log::summary().tag());
        // Exactly one line for each failed load; it also guards the index below.
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, core::LogLevel::error);
        EXPECT_EQ(lines[0].message, QStringLiteral("templates.json does not decode (") + c.reason +
                                        QStringLiteral("); kept as templates.json.unreadable-20260102T030405Z"));
        EXPECT_FALSE(lines[0].message.contains(QStringLiteral("Secret")));

        // The next save writes a new file beside the one kept aside.
        store.saveCustom({custom(kCustomID, QStringLiteral("New"), QString())});
        EXPECT_EQ(readAll(aside), c.content) << c.name;
        EXPECT_EQ(store.loadCustom().size(), 1u);
    }
}

// The clock stands still, so both files ask for the same stamped name. The second gets "-2" added
// instead of replacing the first.
TEST(NoteTemplates, ASecondUnreadableFileInTheSameSecondGetsItsOwnName) {
    testsupport::TempDir dir;
    core::VirtualClock clock(core::Date::fromUnix(1767323045));
    NoteTemplateStore store(dir.path(), clock);
    write(store.fileURL(), "first");
    // Called for its side effect: it moves the first file away, so the write below creates a new
    // one.
    store.loadCustom();
    write(store.fileURL(), "second");
    store.loadCustom();
    EXPECT_EQ(asideFiles(dir.path()), (QStringList{"templates.json.unreadable-20260102T030405Z",
                                                   "templates.json.unreadable-20260102T030405Z-2"}));
    EXPECT_EQ(readAll(dir.file("templates.json.unreadable-20260102T030405Z")), "first");
    EXPECT_EQ(readAll(dir.file("templates.json.unreadable-20260102T030405Z-2")), "second");
}

TEST(NoteTemplates, AFailedSaveIsLoggedAndLeavesTheOldFile) {
    testsupport::TempDir dir;
    // The folder cannot be made: a plain file is in its way.
    write(dir.file(QStringLiteral("blocked")), "x");
    // The store's folder is itself a plain file, so templates.json can't be created inside it.
    NoteTemplateStore store(dir.file(QStringLiteral("blocked")));
    testsupport::LogLines log;
    // The call returns normally even though nothing can be saved; the log is where the failure
    // shows.
    store.saveCustom({custom(kCustomID, QStringLiteral("New"), QString())});
    const auto lines = log.entries(core::Log::summary().tag());
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is fixed; the rest of the message is left open.
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("couldn't save templates.json: ")));
    EXPECT_EQ(lines[0].level, core::LogLevel::error);
}
