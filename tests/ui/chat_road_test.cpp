// The road of one chat question through the screen, in process: the real
// state object over three stored notes, the real answer pipeline on the
// loopback language model, and the chat view over its conversation.
#include "account/AccountManager.h"
#include "app/AppState.h"
#include "chat/ChatConversation.h"
#include "chat/ChatPrompt.h"
#include "core/Http.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "support/AppStateTestSupport.h"
#include "support/ChatTestMeetings.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatExchangeView.h"
#include "ui/chat/ChatView.h"
#include "ui/common/NoteBodyView.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Sends one question from key presses in a ChatView through the app state's conversation to a
// model server on the loopback interface, then follows the answer back to a click on its citation.
// The constructor scripts the server and stores the notes and a session token before it builds the
// state, which borrows the account manager and must therefore go first. The test listens to
// exchangesChanged while the answer runs, because the waiting text and the partial prose can only
// be seen before the answer is finished.
struct ChatRoad : ::testing::Test, apptest::AppStateTestBed {
    fakes::FakeLlmServer fake;
    core::HttpClient http{clock};
    std::shared_ptr<account::InMemoryTokenStore> tokens = std::make_shared<account::InMemoryTokenStore>();
    std::unique_ptr<account::AccountManager> account;
    std::unique_ptr<app::AppState> state;

    ChatRoad() {
        // Tells the requests apart by their first message: the selection prompt gets the JSON that
        // picks session 1, and any other request gets the cited answer.
        fake.responder = [](const QJsonObject& body) {
            const QJsonArray messages = body[QStringLiteral("messages")].toArray();
            if (messages[0].toObject()[QStringLiteral("content")].toString() ==
                chat::ChatPrompt::selectionSystemPrompt())
                return fakes::FakeLlmServer::ChatReply{.text = QStringLiteral("{\"sessions\": [1]}")};
            // The newest meeting is number 1 of the catalogue.
            return fakes::FakeLlmServer::ChatReply{
                .text =
                    QStringLiteral("The pricing page ships Friday.\n\n> [1] Ada: \"the pricing page ships Friday\""),
                .charsPerEvent = 6,
                .intervalMs = 5};
        };
        // The three times rise from note to note, so the note saved last is the newest and gets
        // number 1, which both scripted replies refer to.
        store->save(chattest::oneLineMeeting(QStringLiteral("oldest"), QStringLiteral("Kickoff"), 1699900000.0,
                                             QStringLiteral("we start in March")));
        store->save(chattest::oneLineMeeting(QStringLiteral("older"), QStringLiteral("Standup"), 1700000000.0,
                                             QStringLiteral("nothing new")));
        // This line holds the same words as the quote in the scripted answer; change the two
        // together.
        store->save(chattest::oneLineMeeting(QStringLiteral("newest"), QStringLiteral("Pricing sync"), 1700086400.0,
                                             QStringLiteral("the pricing page ships Friday")));
        // Written before the account manager is constructed over the same store, so the session is
        // there from its first read.
        tokens->write(apptest::sessionTokenFor(QStringLiteral("U1"), clock.now().unixSeconds()));
        account::AccountManager::Dependencies a;
        a.clock = &clock;
        a.flushCrashReport = [](const QString&) {};
        const account::TokenServerConfig config{
            QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(testsupport::closedLoopbackPort())),
            QStringLiteral("client"), QStringLiteral("1.0")};
        account = std::make_unique<account::AccountManager>(tokens, account::TokenServerClient(config, http), a);
        app::AppState::Dependencies d = dependencies();
        d.attestedConfig = llmtest::configFor(fake);
        d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
        // A raw pointer: the fixture keeps ownership, and the manager has to outlive the state.
        d.account = account.get();
        state = build(std::move(d));
        state->wireSync();
    }
    // Drops the state while the account, the HTTP client and the fake server still exist. As the
    // last member it would go first anyway; the explicit reset keeps that true if a member is
    // added below it.
    ~ChatRoad() override { state.reset(); }
};

TEST_F(ChatRoad, AQuestionStreamsItsAnswerAndTheQuoteOpensTheMeeting) {
    std::vector<QString> opened;
    ui::chat::ChatView view(&state->chat(), [&](const QString& id) { opened.push_back(id); });
    view.resize(820, 640);
    view.show();
    // What the screen said while the answer was on its way.
    QStringList waitingTexts;
    QStringList streamed;
    // The view is the context object, so the connection ends with it and the lambda cannot run on
    // a destroyed view.
    QObject::connect(&state->chat(), &chat::ChatConversation::exchangesChanged, &view, [&] {
        if (view.exchangeViews().empty()) return;
        ui::chat::ChatExchangeView* last = view.exchangeViews().back();
        if (last->waitingLabel()) waitingTexts << last->waitingLabel()->text();
        if (!last->proseViews().isEmpty()) streamed << last->proseViews().front()->text();
    });

    QTest::keyClicks(view.composer()->field(), QStringLiteral("When does the pricing page ship?"));
    QTest::keyClick(view.composer()->field(), Qt::Key_Return);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->chat().isAnswering(); }, 30000));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    EXPECT_TRUE(waitingTexts.contains(QStringLiteral("Looking through 3 meetings\u2026")))
        << waitingTexts.join(QStringLiteral(" | ")).toStdString();
    // The text arrived in pieces before the finished answer.
    ASSERT_GE(streamed.size(), 2) << streamed.join(QStringLiteral(" | ")).toStdString();
    // Comparing the first and last recorded prose shows that the text grew, not merely that the
    // signal fired twice.
    EXPECT_LT(streamed.front().size(), streamed.back().size());

    ui::chat::ChatExchangeView* answer = view.exchangeViews().back();
    // On a mismatch the exchange's failure text is printed, which tells a failed request from an
    // answer without citations.
    ASSERT_EQ(answer->citationRows().size(), 1)
        << state->chat().exchanges().back().failure.value_or(QString()).toStdString();
    ui::chat::ChatCitationRow* row = answer->citationRows().front();
    EXPECT_EQ(row->titleLine(), QStringLiteral("Pricing sync"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("newest")});
}

}  // namespace
