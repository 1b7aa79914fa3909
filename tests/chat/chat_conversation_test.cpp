// The conversation behind the chat view, over the answer pipeline with
// scripted model requests: one question at a time, streamed text, stops,
// retries, and conversations put away, reopened, deleted and resumed.
#include "chat/ChatConversation.h"
#include "chat/FileChatConversationStore.h"
#include "support/ChatTestMeetings.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using chat::ChatExchange;
using chat::ChatPrompt;
using chat::StoredConversation;
using chat::TranscriptChat;
using llm::ChatCompletionRequest;

namespace {

const QString kStopped = QString::fromLatin1(chat::ChatConversation::kStoppedWaiting);

// The pipeline with the model scripted: the selection picks meeting 1, the
// answer request waits while `holdAnswer` is set, and the test sends streamed
// text itself through `stream`.
struct ScriptedConversationModel {
    bool holdSelection = false;
    bool holdAnswer = false;
    bool failNext = false;
    QString finalText = QStringLiteral("Friday.");
    std::vector<ChatCompletionRequest> answerRequests;
    TranscriptChat::Delta stream;
    int returned = 0;

    TranscriptChat chat() {
        TranscriptChat c;
        c.sessions = [] { return chat::ChatMeetings{{chattest::pricingSync()}, {}, {}}; };
        c.ask = [this](ChatCompletionRequest) -> QCoro::Task<QString> {
            while (holdSelection) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}");
        };
        c.askStream = [this](ChatCompletionRequest r, TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
            answerRequests.push_back(r);
            stream = std::move(onDelta);
            while (holdAnswer) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            ++returned;
            if (std::exchange(failNext, false)) throw std::runtime_error("scripted failure");
            co_return QString(finalText);  // a copy: co_return moves from what it is given
        };
        c.model = QStringLiteral("test-model");
        c.expandsKeywords = false;
        c.timeZoneID = QStringLiteral("UTC");
        return c;
    }
    // Earlier turns sent with the latest answer request (less system prompt and question).
    std::size_t historyTurns() const { return answerRequests.back().messages.size() - 2; }
};

// An in-memory store that counts saves.
class CountingStore final : public chat::ChatConversationStore {
public:
    std::vector<StoredConversation> load() override { return inner.load(); }
    void save(const StoredConversation& c) override {
        ++saves;
        inner.save(c);
    }
    void deleteConversation(const QUuid& id) override { inner.deleteConversation(id); }
    void clear() override { inner.clear(); }
    chat::InMemoryChatConversationStore inner;
    int saves = 0;
};

struct ChatConversation : ::testing::Test {
    ScriptedConversationModel model;
    core::VirtualClock clock;
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
    // For what a restart finds: each launch reads the file anew.
    testsupport::TempDir dir;
    std::shared_ptr<chat::FileChatConversationStore> launch() {
        return std::make_shared<chat::FileChatConversationStore>(dir.path(), clock);
    }

    std::unique_ptr<chat::ChatConversation> make(std::shared_ptr<chat::ChatConversationStore> over = {}) {
        return std::make_unique<chat::ChatConversation>([this] { return std::optional<TranscriptChat>(model.chat()); },
                                                        over ? over : store, clock);
    }
    static bool settled(const chat::ChatConversation& c) {
        return testsupport::waitUntil([&] { return !c.isAnswering(); }, 20000);
    }
    // Asks and waits for the answer to land.
    static void answered(chat::ChatConversation& c, const QString& question) {
        c.ask(question);
        ASSERT_TRUE(settled(c));
        ASSERT_TRUE(c.exchanges().back().isAnswered())
            << c.exchanges().back().failure.value_or(QString()).toStdString();
    }
    // Asks and waits until the answer request is being made.
    void waitingForAnswer(chat::ChatConversation& c, const QString& question) {
        model.holdAnswer = true;
        const std::size_t before = model.answerRequests.size();
        c.ask(question);
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.answerRequests.size() > before; }, 20000));
    }
    // Lets a held answer return and the task end.
    void release() {
        const int before = model.returned;
        model.holdAnswer = false;
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.returned > before; }));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST_F(ChatConversation, BlankQuestionsAndASecondQuestionWhileAnsweringAreIgnored) {
    auto c = make();
    c->ask(QStringLiteral(" \n\t "));
    EXPECT_TRUE(c->exchanges().empty());
    EXPECT_FALSE(c->isAnswering());

    waitingForAnswer(*c, QStringLiteral("  When does it ship?\n"));
    EXPECT_TRUE(c->isAnswering());
    c->ask(QStringLiteral("Another question"));
    ASSERT_EQ(c->exchanges().size(), 1u);
    EXPECT_EQ(c->exchanges()[0].question, QStringLiteral("When does it ship?"));
    EXPECT_TRUE(model.answerRequests.back().messages.back().content.contains(QStringLiteral("When does it ship?")));
    EXPECT_FALSE(model.answerRequests.back().messages.back().content.contains(QStringLiteral("  When")));
    release();
    EXPECT_EQ(c->exchanges()[0].answer, QStringLiteral("Friday."));
    EXPECT_EQ(store->saves, 1);
}

TEST_F(ChatConversation, WithoutAPipelineTheQuestionFailsAndNothingIsSaved) {
    chat::ChatConversation c([] { return std::optional<TranscriptChat>(); }, store, clock);
    QSignalSpy answering(&c, &chat::ChatConversation::isAnsweringChanged);
    c.ask(QStringLiteral("Anything?"));
    ASSERT_EQ(c.exchanges().size(), 1u);
    EXPECT_EQ(c.exchanges()[0].failure, QStringLiteral("Chat isn't available in this build."));
    EXPECT_FALSE(c.isAnswering());
    EXPECT_EQ(answering.count(), 0);
    EXPECT_EQ(store->saves, 0);
}

TEST_F(ChatConversation, TheThirdQuestionHearsOnlyAnsweredExchanges) {
    {
        auto c = make();
        answered(*c, QStringLiteral("One?"));
        answered(*c, QStringLiteral("Two?"));
        answered(*c, QStringLiteral("Three?"));
        EXPECT_EQ(model.historyTurns(), 4u);
    }
    {
        auto c = make();
        c->startNew();
        answered(*c, QStringLiteral("One?"));
        model.failNext = true;
        c->ask(QStringLiteral("Two?"));
        ASSERT_TRUE(settled(*c));
        EXPECT_EQ(c->exchanges()[1].failure, QStringLiteral("Couldn't answer that. Try again."));
        answered(*c, QStringLiteral("Three?"));
        EXPECT_EQ(model.historyTurns(), 2u);
    }
    {
        auto c = make();
        c->startNew();
        answered(*c, QStringLiteral("One?"));
        waitingForAnswer(*c, QStringLiteral("Two?"));
        model.stream(QStringLiteral("Partly"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return c->exchanges().back().answer.has_value(); }));
        c->stopInFlight(kStopped);
        release();
        answered(*c, QStringLiteral("Three?"));
        EXPECT_EQ(model.historyTurns(), 2u);
    }
}

TEST_F(ChatConversation, StreamedTextJoinsAndTheFinalTextReplacesIt) {
    auto c = make();
    waitingForAnswer(*c, QStringLiteral("When?"));
    ASSERT_TRUE(c->exchanges().back().progress.has_value());
    EXPECT_EQ(c->exchanges().back().waitingMessage(), QStringLiteral("Reading Pricing sync\u2026"));

    model.stream(QStringLiteral("It ships "));
    ASSERT_TRUE(testsupport::waitUntil([&] { return c->exchanges().back().answer.has_value(); }));
    EXPECT_FALSE(c->exchanges().back().progress.has_value());
    model.stream(QStringLiteral("on Friday"));
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return c->exchanges().back().answer == QStringLiteral("It ships on Friday"); }));
    EXPECT_TRUE(c->isAnswering());

    release();
    const ChatExchange& landed = c->exchanges().back();
    EXPECT_FALSE(c->isAnswering());
    EXPECT_EQ(landed.answer, QStringLiteral("Friday."));
    EXPECT_FALSE(landed.progress.has_value());
    ASSERT_TRUE(landed.diagnostics.has_value());
    ASSERT_EQ(landed.consulted.size(), 1u);
    EXPECT_EQ(landed.consulted[0].sessionID, QStringLiteral("m1"));
}

TEST_F(ChatConversation, StopBeforeAnyTextFailsTheExchangeAndDropsWhatComesLate) {
    auto c = make();
    waitingForAnswer(*c, QStringLiteral("When?"));
    c->stopInFlight(kStopped);
    const ChatExchange stopped = c->exchanges().back();
    EXPECT_FALSE(c->isAnswering());
    EXPECT_EQ(stopped.failure, kStopped);
    EXPECT_TRUE(stopped.stoppedEarly);
    EXPECT_FALSE(stopped.progress.has_value());
    EXPECT_EQ(stopped.answer, std::nullopt);

    model.stream(QStringLiteral("late text"));
    release();
    EXPECT_EQ(c->exchanges(), std::vector<ChatExchange>{stopped});
    EXPECT_EQ(store->saves, 0);  // saved with the conversation's next save
}

TEST_F(ChatConversation, LateProgressDoesNotBringThePlaceholderBack) {
    auto c = make();
    model.holdSelection = true;
    c->ask(QStringLiteral("When?"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return c->exchanges().back().progress.has_value(); }, 20000));
    EXPECT_EQ(c->exchanges().back().waitingMessage(), QStringLiteral("Looking through 1 meeting\u2026"));
    c->stopInFlight(kStopped);
    const ChatExchange stopped = c->exchanges().back();
    model.holdSelection = false;  // the pipeline goes on to read the meeting, then answers
    ASSERT_TRUE(testsupport::waitUntil([&] { return model.returned == 1; }, 20000));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(c->exchanges(), std::vector<ChatExchange>{stopped});
}

TEST_F(ChatConversation, StopAfterSomeTextKeepsItWithoutAFailure) {
    auto c = make();
    waitingForAnswer(*c, QStringLiteral("When?"));
    model.stream(QStringLiteral("It ships"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return c->exchanges().back().answer.has_value(); }));
    c->stopInFlight(kStopped);
    release();
    const ChatExchange& stopped = c->exchanges().back();
    EXPECT_EQ(stopped.answer, QStringLiteral("It ships"));
    EXPECT_EQ(stopped.failure, std::nullopt);
    EXPECT_TRUE(stopped.stoppedEarly);
    // Stopping again, or with nothing in flight, changes nothing.
    c->stopInFlight(QStringLiteral("Signed out before this answer arrived."));
    EXPECT_EQ(c->exchanges().back(), stopped);
}

TEST_F(ChatConversation, RerunLastAsksAFailedQuestionAgainWithoutIt) {
    auto c = make();
    answered(*c, QStringLiteral("One?"));
    model.failNext = true;
    c->ask(QStringLiteral("Two?"));
    ASSERT_TRUE(settled(*c));
    const QUuid failedID = c->exchanges().back().id;
    ASSERT_TRUE(c->exchanges().back().failure.has_value());

    c->rerunLast();
    ASSERT_TRUE(settled(*c));
    ASSERT_EQ(c->exchanges().size(), 2u);
    EXPECT_EQ(c->exchanges().back().question, QStringLiteral("Two?"));
    EXPECT_NE(c->exchanges().back().id, failedID);
    EXPECT_EQ(c->exchanges().back().answer, QStringLiteral("Friday."));
    EXPECT_EQ(model.historyTurns(), 2u);
}

TEST_F(ChatConversation, OpeningTheSameOrAnUnknownConversationChangesNothing) {
    auto c = make();
    answered(*c, QStringLiteral("One?"));
    const int saves = store->saves;
    const QUuid id = c->conversationID();
    QSignalSpy changed(c.get(), &chat::ChatConversation::exchangesChanged);
    c->open(id);
    c->open(QUuid::createUuid());
    EXPECT_EQ(c->conversationID(), id);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store->saves, saves);
}

TEST_F(ChatConversation, DeletingAnotherConversationOrTheOneOnScreen) {
    auto c = make();
    answered(*c, QStringLiteral("First?"));
    const QUuid first = c->conversationID();
    c->startNew();
    answered(*c, QStringLiteral("Second?"));
    const QUuid second = c->conversationID();
    ASSERT_EQ(c->recent().size(), 2u);

    c->deleteConversation(first);
    EXPECT_EQ(c->conversationID(), second);
    EXPECT_EQ(c->exchanges().size(), 1u);
    ASSERT_EQ(c->recent().size(), 1u);
    EXPECT_EQ(c->recent()[0].id, second);

    c->deleteConversation(second);
    EXPECT_NE(c->conversationID(), second);
    EXPECT_TRUE(c->exchanges().empty());
    EXPECT_TRUE(c->recent().empty());
}

TEST_F(ChatConversation, ClearWhileAnsweringStopsEmptiesAndNeverWritesTheLateResult) {
    auto c = make();
    answered(*c, QStringLiteral("Saved?"));
    const QUuid before = c->conversationID();
    waitingForAnswer(*c, QStringLiteral("In flight?"));
    c->clear();
    EXPECT_FALSE(c->isAnswering());
    EXPECT_TRUE(c->exchanges().empty());
    EXPECT_NE(c->conversationID(), before);
    EXPECT_TRUE(store->load().empty());
    EXPECT_TRUE(c->recent().empty());

    model.stream(QStringLiteral("late"));
    release();
    EXPECT_TRUE(c->exchanges().empty());
    EXPECT_TRUE(store->load().empty());
}

TEST_F(ChatConversation, TheNewestConversationIsBackAndSavedInto) {
    QUuid id;
    {
        auto c = make(launch());
        answered(*c, QStringLiteral("One?"));
        id = c->conversationID();
    }
    auto c = make(launch());
    EXPECT_EQ(c->conversationID(), id);
    ASSERT_EQ(c->exchanges().size(), 1u);
    answered(*c, QStringLiteral("Two?"));
    EXPECT_EQ(model.historyTurns(), 2u);
    c.reset();
    const auto saved = launch()->load();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].id, id);
    EXPECT_EQ(saved[0].exchanges.size(), 2u);
}

TEST_F(ChatConversation, PuttingAConversationAwayOrLeavingItSavesItAsTheNewest) {
    QUuid first;
    QUuid second;
    {
        auto c = make(launch());
        answered(*c, QStringLiteral("First?"));
        first = c->conversationID();
        clock.advance(1000);
        c->startNew();  // saved again, newer
        EXPECT_TRUE(c->exchanges().empty());
    }
    {
        auto c = make(launch());
        EXPECT_EQ(c->conversationID(), first);
        clock.advance(1000);
        c->startNew();
        answered(*c, QStringLiteral("Second?"));
        second = c->conversationID();
        clock.advance(1000);
        c->open(first);  // leaving the second saves it with the newer date
        EXPECT_EQ(c->conversationID(), first);
        ASSERT_EQ(c->exchanges().size(), 1u);
        EXPECT_EQ(c->exchanges()[0].question, QStringLiteral("First?"));
    }
    auto c = make(launch());
    EXPECT_EQ(c->conversationID(), second);
    ASSERT_EQ(c->recent().size(), 2u);
    EXPECT_EQ(c->recent()[0].title, QStringLiteral("Second?"));
}

}  // namespace
