// The conversation history in "chat.json": what is kept, the bounds, the file
// form, the older form, and a file that does not read.
#include "chat/FileChatConversationStore.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>

using chat::ChatExchange;
using chat::StoredConversation;

namespace {

const QString kChatArea = QStringLiteral("Chat");
// Only the start of the logged line; the name of the file kept aside follows it.
const QString kStartingFresh = QStringLiteral("couldn't read the saved conversations \u2014 starting fresh");

// Has an answer, no failure and no early stop, which is what the file store requires to keep an
// exchange. Tests spoil one of these to get an exchange that is dropped.
ChatExchange answeredExchange(const QString& question, const QString& answer = QStringLiteral("Yes.")) {
    ChatExchange e;
    e.question = question;
    e.answer = answer;
    return e;
}

StoredConversation conversationOf(double updatedAt, std::vector<ChatExchange> exchanges) {
    StoredConversation c;
    c.id = QUuid::createUuid();
    c.updatedAt = core::Date(updatedAt);
    // Must come before the move below, which leaves exchanges without its contents.
    c.title = StoredConversation::titleFrom(exchanges);
    c.exchanges = std::move(exchanges);
    return c;
}

std::vector<QUuid> idsOf(const std::vector<StoredConversation>& list) {
    std::vector<QUuid> ids;
    for (const auto& c : list) ids.push_back(c.id);
    return ids;
}

// The fixture has the same name as the class under test, so the store type needs its chat:: prefix
// here. The store is built from dir and clock; declared after them, it is also destroyed before
// them.
struct FileChatConversationStore : ::testing::Test {
    testsupport::TempDir dir;
    // This time gives the stamp 20260509T061320Z in the names of files kept aside; the quarter
    // second does not show there.
    core::VirtualClock clock{core::Date(800000000.25)};
    chat::FileChatConversationStore store{dir.path(), clock};

    // What is on disk once the queued writes are done.
    QByteArray fileBytes() {
        store.flush();
        QFile f(store.fileURL());
        // A missing file and an empty one both come back as empty bytes, so fileExists is the
        // check for removal.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Goes around the store, so it must run before that store first reads the file, or be followed
    // by a new store on the same directory. A failed ASSERT returns from this helper only, not
    // from the calling test. The bytes reach the disk when f is closed at the end of the scope.
    void writeFile(const QByteArray& bytes) const {
        QFile f(store.fileURL());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Flushes first because a removal, like a write, may still be queued.
    bool fileExists() {
        store.flush();
        return QFile::exists(store.fileURL());
    }
    QStringList asideFiles() const {
        return QDir(dir.path()).entryList({QStringLiteral("chat.json.unreadable-*")}, QDir::Files);
    }
};

TEST_F(FileChatConversationStore, WritesTheDocumentedFormOwnerOnly) {
    ChatExchange e = answeredExchange(QStringLiteral("When?"), QStringLiteral("Friday."));
    // The letters are lower case on purpose of the check below: the file holds them in upper case.
    e.id = QUuid(QStringLiteral("{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}"));
    StoredConversation c = conversationOf(123.5, {e});
    c.id = QUuid(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    store.save(c);
    // An exchange without a failure has no "failure" key at all, while the empty lists are written
    // out.
    EXPECT_EQ(fileBytes(), QByteArray(R"([{"id":"11111111-2222-4333-8444-555555555555","updatedAt":123.5,)"
                                      R"("title":"When?","exchanges":[{"id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE",)"
                                      R"("question":"When?","answer":"Friday.","citations":[],"consulted":[],)"
                                      R"("stoppedEarly":false}]}])"));
    namespace fs = std::filesystem;
    // Masking with perms::all leaves the owner, group and other bits, so any access beyond the
    // owner's read and write fails the comparison.
    EXPECT_EQ(fs::status(store.fileURL().toStdString()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(store.load(), std::vector<StoredConversation>{c});
}

TEST_F(FileChatConversationStore, KeepsOnlyAnsweredExchangesAndRemovesAConversationWithNone) {
    ChatExchange failed = answeredExchange(QStringLiteral("Failed?"));
    // The exchange still has its answer; the failure alone is enough to drop it. The same holds
    // for the early stop below.
    failed.failure = QStringLiteral("Couldn't answer that. Try again.");
    ChatExchange stopped = answeredExchange(QStringLiteral("Stopped?"));
    stopped.stoppedEarly = true;
    ChatExchange unanswered;
    unanswered.question = QStringLiteral("Nothing?");

    StoredConversation c = conversationOf(10, {failed, answeredExchange(QStringLiteral("Kept?")), stopped});
    store.save(c);
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].exchanges.size(), 1u);
    EXPECT_EQ(loaded[0].exchanges[0].question, QStringLiteral("Kept?"));
    // The title given to save was "Failed?", from the first exchange passed in. It is worked out
    // again from the exchanges that remain.
    EXPECT_EQ(loaded[0].title, QStringLiteral("Kept?"));

    // The id is unchanged, so this save replaces the stored conversation. With no exchange left to
    // keep, the conversation goes, and since it was the only one, the file goes too.
    c.exchanges = {failed, stopped, unanswered};
    store.save(c);
    EXPECT_FALSE(fileExists());
    EXPECT_TRUE(store.load().empty());
}

TEST_F(FileChatConversationStore, BoundsExchangesAndConversations) {
    std::vector<ChatExchange> many;
    for (int i = 1; i <= 45; ++i) many.push_back(answeredExchange(QStringLiteral("Question %1").arg(i)));
    const StoredConversation long_ = conversationOf(1000, many);
    store.save(long_);
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].exchanges.size(), 40u);
    // The latest 40 of 45 are kept, so questions 1 to 5 are dropped and the title moves on to
    // question 6.
    EXPECT_EQ(loaded[0].exchanges.front().question, QStringLiteral("Question 6"));
    EXPECT_EQ(loaded[0].title, QStringLiteral("Question 6"));

    // Twenty more, each newer: the first one, now the oldest, goes.
    std::vector<QUuid> newest;
    for (int i = 0; i < 20; ++i) {
        const StoredConversation c = conversationOf(2000 + i, {answeredExchange(QStringLiteral("Q"))});
        store.save(c);
        // Each date is later than the last, so inserting at the front builds the order that load
        // returns. With the first conversation there are 21, one more than the store keeps.
        newest.insert(newest.begin(), c.id);
    }
    EXPECT_EQ(idsOf(store.load()), newest);
}

TEST_F(FileChatConversationStore, TheSavedConversationGoesFirstInTheFileAndLoadsInDateOrder) {
    const StoredConversation newer = conversationOf(500, {answeredExchange(QStringLiteral("Newer"))});
    const StoredConversation older = conversationOf(100, {answeredExchange(QStringLiteral("Older"))});
    store.save(newer);
    // Saved last but dated earlier, so the order in the file and the order by date differ.
    store.save(older);
    EXPECT_TRUE(fileBytes().startsWith(QByteArray(R"([{"id":")") +
                                       older.id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    EXPECT_EQ(idsOf(store.load()), (std::vector<QUuid>{newer.id, older.id}));
}

TEST_F(FileChatConversationStore, TitleIsTheFirstQuestionCutToSixtyCharacters) {
    // Exactly 60 characters, the longest title left uncut; one more character gives the first 60
    // and an ellipsis.
    const QString sixty = QString(59, u'a') + u'b';
    const struct {
        QString question;
        QString title;
    } cases[] = {
        {sixty, sixty},
        {sixty + u'c', sixty + QChar(0x2026)},
        {QStringLiteral("  \n "), QStringLiteral("New chat")},
        {QStringLiteral("  Short?\n"), QStringLiteral("Short?")},
        {QString(57, u'a') + QStringLiteral("   and more"), QString(57, u'a') + QChar(0x2026)},
        // Characters as the user sees them: a flag is one.
        {QString(59, u'a') + QStringLiteral("\U0001F1EB\U0001F1F7"),
         QString(59, u'a') + QStringLiteral("\U0001F1EB\U0001F1F7")},
    };
    // In the row with 57 letters, the cut at 60 falls after three spaces; they are trimmed before
    // the ellipsis is added. The flag takes four UTF-16 units, so that title has 63 units but only
    // 60 visible characters and stays whole.
    for (const auto& c : cases)
        EXPECT_EQ(StoredConversation::titleFrom({answeredExchange(c.question)}), c.title) << c.question.toStdString();
    EXPECT_EQ(StoredConversation::titleFrom({}), QStringLiteral("New chat"));
}

TEST_F(FileChatConversationStore, AnEmptyArrayIsAnEmptyHistoryWithoutALogLine) {
    writeFile("[]");
    testsupport::LogLines log;
    EXPECT_TRUE(store.load().empty());
    EXPECT_TRUE(log.messages(kChatArea).isEmpty());
    // Loading does not rewrite or remove a file that was read without trouble.
    EXPECT_EQ(fileBytes(), QByteArray("[]"));
}

TEST_F(FileChatConversationStore, MigratesTheOlderBareListOfExchanges) {
    ChatExchange failed;
    failed.question = QStringLiteral("First, failed");
    failed.failure = QStringLiteral("Couldn't answer that. Try again.");
    // The failed exchange has to survive: migration takes over the list as it is, whereas save
    // would drop it.
    const std::vector<ChatExchange> exchanges = {failed, answeredExchange(QStringLiteral("Second"))};
    core::json::Writer w;
    core::json::write(w, exchanges);
    writeFile(QByteArray::fromStdString(w.take()));

    testsupport::LogLines log;
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].exchanges, exchanges);
    // The older form has no date, title or id for the conversation. The date comes from the clock,
    // the title from the first exchange even though it failed, and the id is new.
    EXPECT_EQ(loaded[0].updatedAt, clock.now());
    EXPECT_EQ(loaded[0].title, QStringLiteral("First, failed"));
    EXPECT_FALSE(loaded[0].id.isNull());
    EXPECT_EQ(log.count(kChatArea, QStringLiteral("migrated the saved conversation into the new history format")), 1);
    // Written back at once in the new form.
    EXPECT_TRUE(fileBytes().startsWith(R"([{"id":")"));
    // The migrated conversation keeps its new id and its failed exchange on a second load.
    EXPECT_EQ(store.load(), loaded);
}

TEST_F(FileChatConversationStore, AnUnreadableFileIsMovedAsideAndKeptThroughTheNextSave) {
    // Valid JSON, but the conversation lacks the "title" key that save writes. One such entry
    // makes the whole file count as unreadable.
    const QByteArray unreadable = R"([{"id":"11111111-2222-4333-8444-555555555555","updatedAt":1,"exchanges":[]}])";
    writeFile(unreadable);
    testsupport::LogLines log;
    EXPECT_TRUE(store.load().empty());
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside, QStringList{QStringLiteral("chat.json.unreadable-20260509T061320Z")});
    EXPECT_EQ(log.count(kChatArea, kStartingFresh + QStringLiteral("; kept it as ") + aside[0]), 1);
    // The file was moved, not copied, so nothing is left under the usual name until the next save.
    EXPECT_FALSE(fileExists());

    const StoredConversation saved = conversationOf(5, {answeredExchange(QStringLiteral("Fresh"))});
    store.save(saved);
    EXPECT_EQ(store.load(), std::vector<StoredConversation>{saved});
    QFile kept(dir.file(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The next save creates a new "chat.json" and leaves the bytes of the kept file untouched.
    EXPECT_EQ(kept.readAll(), unreadable);
}

TEST_F(FileChatConversationStore, ExchangeKeysThatMayAndMayNotBeMissing) {
    // Supplies every key of the conversation itself, so the exchange passed in decides alone
    // whether the file reads.
    const auto fileWith = [](const char* exchange) {
        return QByteArray(R"([{"id":"11111111-2222-4333-8444-555555555555","updatedAt":1,"title":"T","exchanges":[)") +
               exchange + "]}]";
    };
    writeFile(fileWith(
        R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","question":"Q","citations":[],"consulted":[],"stoppedEarly":false})"));
    const auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].exchanges.size(), 1u);
    // The exchange has neither "answer" nor "failure"; both read as none, and the exchange is
    // still loaded.
    EXPECT_EQ(loaded[0].exchanges[0].answer, std::nullopt);
    EXPECT_EQ(loaded[0].exchanges[0].failure, std::nullopt);

    // In turn these lack "stoppedEarly", "citations" and "consulted". Each is required, even where
    // its value would be empty or false, and one gap sends the whole file aside.
    for (const char* lacking : {
             R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","question":"Q","citations":[],"consulted":[]})",
             R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","question":"Q","consulted":[],"stoppedEarly":false})",
             R"({"id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","question":"Q","citations":[],"stoppedEarly":false})",
         }) {
        writeFile(fileWith(lacking));
        chat::FileChatConversationStore launch(dir.path(), clock);  // the file is read once per launch
        EXPECT_TRUE(launch.load().empty()) << lacking;
        // Checked without a flush: the move is already done when load returns.
        EXPECT_FALSE(QFile::exists(store.fileURL())) << lacking;
        clock.advance(1000);  // each kept under its own stamp
    }
    EXPECT_EQ(asideFiles().size(), 3);
}

TEST_F(FileChatConversationStore, DeletingAnUnknownConversation) {
    // With no file: still none.
    store.deleteConversation(QUuid::createUuid());
    EXPECT_FALSE(fileExists());

    // The others are written again, newest first.
    const StoredConversation newer = conversationOf(500, {answeredExchange(QStringLiteral("Newer"))});
    const StoredConversation older = conversationOf(100, {answeredExchange(QStringLiteral("Older"))});
    store.save(newer);
    store.save(older);
    store.deleteConversation(QUuid::createUuid());
    // The file began with the older conversation, as the last one saved. Starting with the newer
    // one now shows that the file was written again although nothing was deleted.
    EXPECT_TRUE(fileBytes().startsWith(QByteArray(R"([{"id":")") +
                                       newer.id.toString(QUuid::WithoutBraces).toUpper().toLatin1()));
    store.deleteConversation(newer.id);
    EXPECT_EQ(idsOf(store.load()), std::vector<QUuid>{older.id});
    store.deleteConversation(older.id);
    // Deleting the last conversation removes the file instead of leaving an empty array.
    EXPECT_FALSE(fileExists());

    // An unreadable file leaves "chat.json", kept aside.
    writeFile("{not json");
    // The fixture's store has already read its file, so a new one is needed to meet the broken
    // text.
    chat::FileChatConversationStore launch(dir.path(), clock);
    launch.deleteConversation(QUuid::createUuid());
    // The new store has its own queued work. fileExists would flush the fixture's store instead,
    // hence the direct check below.
    launch.flush();
    EXPECT_FALSE(QFile::exists(store.fileURL()));
    EXPECT_EQ(asideFiles().size(), 1);
}

TEST_F(FileChatConversationStore, TheInMemoryStoreKeepsEveryAnsweredExchangeOfAnyNumberOfConversations) {
    chat::InMemoryChatConversationStore memory;
    std::vector<ChatExchange> many;
    for (int i = 1; i <= 45; ++i) many.push_back(answeredExchange(QStringLiteral("Question %1").arg(i)));
    ChatExchange failed = answeredExchange(QStringLiteral("Failed"));
    failed.failure = QStringLiteral("Couldn't answer that. Try again.");
    many.push_back(failed);
    // Odd numbers are dated 1000 later than even ones, so the saves are out of date order and load
    // has to sort them: the newest is number 23, at 1123, and the oldest number 0, at 100.
    for (int i = 0; i < 25; ++i) memory.save(conversationOf(100 + (i % 2 ? 1000 : 0) + i, many));
    const auto loaded = memory.load();
    ASSERT_EQ(loaded.size(), 25u);
    for (std::size_t i = 1; i < loaded.size(); ++i) EXPECT_GE(loaded[i - 1].updatedAt, loaded[i].updatedAt);
    // Of the 46 exchanges only the failed one is dropped. 45 exchanges and 25 conversations are
    // both more than the file store would keep, and the title stays at the first question because
    // nothing is cut from the front.
    EXPECT_EQ(loaded[0].exchanges.size(), 45u);
    EXPECT_EQ(loaded[0].title, QStringLiteral("Question 1"));

    memory.deleteConversation(loaded[0].id);
    EXPECT_EQ(memory.load().size(), 24u);
    memory.clear();
    EXPECT_TRUE(memory.load().empty());
}

}  // namespace
