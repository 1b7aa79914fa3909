// The state object's chat: the pipeline built over the stored notes and the
// chat service (none without the service), and the one conversation, which a
// sign-out stops, a new launch resumes and the erase of the history empties.
#include "account/AccountManager.h"
#include "chat/ChatConversation.h"
#include "chat/ChatPrompt.h"
#include "chat/FileChatConversationStore.h"
#include "core/Http.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "support/AppStateTestSupport.h"
#include "support/ChatTestMeetings.h"
#include "support/LogLines.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using app::AppState;

namespace {

// A signed-in account, a stored note and the loopback model; while
// `slowAnswer` is set the answer's text comes a second after its request.
struct AppStateChat : ::testing::Test, apptest::AppStateTestBed {
    fakes::FakeLlmServer fake;
    bool slowAnswer = false;
    core::HttpClient http{clock};
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;
    std::shared_ptr<chat::FileChatConversationStore> chatStore;  // the latest state object's

    AppStateChat() {
        // Tells the two kinds of request apart by their first message: the selection prompt gets
        // JSON picking note 1, anything else gets the answer text.
        fake.responder = [this](const QJsonObject& body) {
            const QJsonArray messages = body[QStringLiteral("messages")].toArray();
            if (messages[0].toObject()[QStringLiteral("content")].toString() ==
                chat::ChatPrompt::selectionSystemPrompt())
                return fakes::FakeLlmServer::ChatReply{.text = QStringLiteral("{\"sessions\": [1]}")};
            // "Friday." is 7 characters, under the 100 per event, so it goes out in one piece. The
            // flag is read at each request, so a test may set it after the state object is built.
            return fakes::FakeLlmServer::ChatReply{
                .text = QStringLiteral("Friday."), .charsPerEvent = 100, .intervalMs = slowAnswer ? 1000 : 0};
        };
        store->save(chattest::oneLineMeeting(QStringLiteral("newer"), QStringLiteral("Pricing sync"), 1700086400.0,
                                             QStringLiteral("the pricing page ships Friday")));
        // Stamped from the same virtual clock the account manager is given, so token and manager
        // agree on the time.
        tokens->write(apptest::sessionTokenFor(QStringLiteral("U1"), clock.now().unixSeconds()));
        account::AccountManager::Dependencies a;
        a.clock = &clock;
        a.flushCrashReport = [](const QString&) {};
        // A closed loopback port: a call to the token server finds nobody listening, and none
        // leaves the machine.
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), a);
    }

    // Over the chat file in the folder, wired to the account.
    std::unique_ptr<AppState> chatState() {
        // The state object gets a bare pointer to the account; tests keep the state in a local,
        // which is destroyed before the fixture's members.
        AppState::Dependencies d = dependencies();
        d.attestedConfig = llmtest::configFor(fake);
        d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
        d.account = account.get();
        // A fresh store on each call, over the same folder: what a second state object shows of
        // the first one's chat has to come from the file.
        chatStore = std::make_shared<chat::FileChatConversationStore>(chatFolder(), clock);
        d.chatStore = chatStore;
        auto state = build(std::move(d));
        state->wireSync();
        return state;
    }
    QString chatFolder() const { return sessions::SessionStore::applicationFolder(dir.path()); }
    // Whether "chat.json" is there once the queued writes are done.
    bool chatFileExists() const {
        // Flushes the store of the latest chatState() call, so check the file before building the
        // next state object, which replaces that store.
        chatStore->flush();
        return QFile::exists(chatFolder() + QStringLiteral("/chat.json"));
    }
    // Returns void because the ASSERT macros need it; a failure here leaves this helper only, and
    // the calling test goes on.
    static void answered(AppState& state, const QString& question) {
        state.chat().ask(question);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state.chat().isAnswering(); }, 30000));
        ASSERT_EQ(state.chat().exchanges().back().answer, QStringLiteral("Friday."))
            << state.chat().exchanges().back().failure.value_or(QString()).toStdString();
    }
};

TEST_F(AppStateChat, ASignOutStopsTheAnswerInFlight) {
    auto state = chatState();
    slowAnswer = true;
    // Set up before the question, so the log line awaited below can't be missed.
    testsupport::LogLines log;
    state->chat().ask(QStringLiteral("When does it ship?"));
    // Waits for the streamed request, so the sign-out falls within the second before the answer's
    // text is sent.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            // Kept in a local so that both iterators below come from the same list.
            const auto requests = fake.chatRequests();
            return std::any_of(requests.cbegin(), requests.cend(),
                               [](const fakes::RecordedRequest& r) { return r.body.contains("\"stream\":true"); });
        },
        30000));
    account->signOut();
    // Checked without waiting: the sign-out has to end the answer before it returns.
    EXPECT_FALSE(state->chat().isAnswering());
    // A copy, so the comparison at the end would show a late answer changing the exchange.
    const chat::ChatExchange stopped = state->chat().exchanges().back();
    EXPECT_EQ(stopped.failure, QStringLiteral("Signed out before this answer arrived."));
    EXPECT_TRUE(stopped.stoppedEarly);

    // The answer still comes, and is dropped.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return log.countContaining(QStringLiteral("Chat"), QStringLiteral("answered from")) == 1; }, 30000));
    // The log line shows the answer came; this lets work still queued run before the exchange is
    // compared.
    settle();
    EXPECT_EQ(state->chat().exchanges(), std::vector<chat::ChatExchange>{stopped});
}

TEST_F(AppStateChat, ANewLaunchShowsTheNewestConversationAndTheEraseRemovesTheFile) {
    QUuid id;
    {
        // The inner scope ends the first state object before the second is built, as closing and
        // reopening the program would.
        auto state = chatState();
        answered(*state, QStringLiteral("When does it ship?"));
        id = state->chat().conversationID();
    }
    ASSERT_TRUE(chatFileExists());
    auto state = chatState();
    EXPECT_EQ(state->chat().conversationID(), id);
    ASSERT_EQ(state->chat().exchanges().size(), 1u);

    state->eraseLocalHistory();
    // The flush inside waits for queued writes, so a save still pending at the erase can't bring
    // the file back after this check.
    EXPECT_FALSE(chatFileExists());
    EXPECT_TRUE(state->chat().exchanges().empty());
    EXPECT_TRUE(state->chat().recent().empty());
}

TEST_F(AppStateChat, MakeChatGivesNoneOnceTheStateObjectIsGone) {
    auto state = chatState();
    const chat::ChatConversation::MakeChat makeChat = state->chat().makeChat();
    // The same function must give a chat first; otherwise the refusal after the reset would prove
    // nothing.
    ASSERT_TRUE(makeChat);
    EXPECT_TRUE(makeChat());
    state.reset();
    EXPECT_FALSE(makeChat());
}

TEST_F(AppStateChat, AnswersFromTheStoredNotesThroughTheChatService) {
    // Its own bed and model, hiding the fixture's: this test needs two notes and a model that
    // records what it is sent.
    apptest::AppStateTestBed bed;
    bed.useDatabase();
    fakes::FakeLlmServer fake;
    QStringList userMessages;
    fake.responder = [&userMessages](const QJsonObject& body) {
        const QJsonArray messages = body[QStringLiteral("messages")].toArray();
        userMessages.append(messages.last().toObject()[QStringLiteral("content")].toString());
        const bool selecting =
            messages[0].toObject()[QStringLiteral("content")].toString() == chat::ChatPrompt::selectionSystemPrompt();
        // The quoted line matches the stored note's words exactly, and [1] is the number the
        // citation is resolved from.
        return fakes::FakeLlmServer::ChatReply{
            .text = selecting ? QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}")
                              : QStringLiteral("Friday.\n> [1] Ada: \"the pricing page ships Friday\"")};
    };
    bed.store->save(chattest::oneLineMeeting(QStringLiteral("older"), QStringLiteral("Standup"), 1700000000.0,
                                             QStringLiteral("nothing new")));
    // Saved second but dated 86400 s, one day, after the other note. The model's "1" must lead to
    // this one, so the citation check below also covers the numbering.
    bed.store->save(chattest::oneLineMeeting(QStringLiteral("newer"), QStringLiteral("Pricing sync"), 1700086400.0,
                                             QStringLiteral("the pricing page ships Friday")));
    AppState::Dependencies d = bed.dependencies();
    d.attestedConfig = llmtest::configFor(fake);
    d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
    const std::unique_ptr<AppState> state = apptest::AppStateTestBed::build(std::move(d));

    const std::optional<chat::TranscriptChat> chat = state->meetingChat().makeTranscriptChat();
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->model, llmtest::configFor(fake).model);
    EXPECT_TRUE(chat->expandsKeywords);
    const auto answer =
        testsupport::runTask(chat->answer(QStringLiteral("When does the pricing page ship?"), {}), 30000);
    ASSERT_EQ(answer.citations.size(), 1u);
    EXPECT_EQ(answer.citations[0].sessionID, QStringLiteral("newer"));
    EXPECT_EQ(answer.citations[0].title, QStringLiteral("Pricing sync"));
    ASSERT_EQ(answer.consulted.size(), 1u);
    // One selection request and one answer request; the count also guards the index below, where 1
    // is the answer's.
    ASSERT_EQ(userMessages.size(), 2);
    // The title and the spoken line must both be in the answer request; what precedes the bracket
    // in the heading is left open.
    EXPECT_TRUE(userMessages[1].contains(QStringLiteral("]: Pricing sync ---\nAda: the pricing page ships Friday")));

    // Without a named service, a test reaches none.
    EXPECT_FALSE(apptest::AppStateTestBed::build(bed.dependencies())->meetingChat().makeTranscriptChat());
}

}  // namespace
