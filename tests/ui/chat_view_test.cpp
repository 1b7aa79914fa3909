// The chat screen over a real conversation whose model is scripted: the
// toolbar pills and history menu, the transcript's exchanges and actions, the
// jump-to-latest button, the composer, and the clipboard.
#include "chat/ChatConversation.h"
#include "chat/ChatConversationStore.h"
#include "chat/FileChatConversationStore.h"
#include "core/Clock.h"
#include "support/ChatTestMeetings.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatControls.h"
#include "ui/chat/ChatExchangeView.h"
#include "ui/chat/ChatView.h"
#include "ui/common/NoteBodyView.h"
#include "ui/common/ScrollTailProbe.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using chat::TranscriptChat;
using ui::chat::ChatExchangeView;
using ui::chat::ChatView;

namespace {

// Checks the chat screen against a conversation whose model follows a script, so that an exchange
// can be held in any state and inspected. ChatViewScriptedModel supplies the callbacks the
// conversation runs, and the fixture joins it to an in-memory store, a clock and a shown view. A
// test either plays a whole round with answered(), or stops one midway with waiting(), feeds it
// text through model.stream and ends it with release(). Changes made outside these helpers need
// settle() before the widgets are examined.
const QString kCitedAnswer = QStringLiteral("It ships Friday.\n\n> [1] Ada: \"the pricing page ships Friday\"");

// The pipeline with the model scripted: meeting 1 is read, the answer waits
// while `holdAnswer` is set and the test streams text through `stream`.
struct ChatViewScriptedModel {
    // Stays set until a test clears it, so each later answer is held too; answered() would then
    // run into its timeout.
    bool holdAnswer = false;
    // Used up by the answer request that throws, so a retry succeeds without the test resetting
    // anything.
    bool failNext = false;
    QString finalText = kCitedAnswer;
    // Replaced by each answer request, so it is usable only once such a request has begun, which
    // is what waiting() ensures.
    TranscriptChat::Delta stream;
    // Counts answer requests only; the selection step goes through `ask` and leaves it alone.
    int requests = 0;

    // The callbacks capture this model by address, so it has to outlive every conversation that
    // uses them. A coroutine lambda also reads its captures through the closure object, so the
    // returned value must be kept until a running answer has ended.
    TranscriptChat chat() {
        TranscriptChat c;
        c.sessions = [] { return chat::ChatMeetings{{chattest::pricingSync()}, {}, {}}; };
        c.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> {
            co_return QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}");
        };
        // The counter and `stream` are both set before the first suspension, so whoever sees the
        // count rise can already stream text.
        c.askStream = [this](llm::ChatCompletionRequest, TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
            ++requests;
            stream = std::move(onDelta);
            while (holdAnswer) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            // The failure flag and the final text are read after the hold ends, so a test can
            // still change them while the answer waits.
            if (std::exchange(failNext, false)) throw std::runtime_error("scripted failure");
            co_return QString(finalText);
        };
        c.model = QStringLiteral("test-model");
        c.expandsKeywords = false;
        c.timeZoneID = QStringLiteral("UTC");
        return c;
    }
};

// The member order matters: the conversation's initialiser uses the model, the clock and the
// store, and the view's uses the conversation. Destruction runs in reverse, so the view is gone
// before the conversation it points to.
struct ChatViewTest : ::testing::Test {
    ChatViewScriptedModel model;
    core::VirtualClock clock;
    std::shared_ptr<chat::InMemoryChatConversationStore> store =
        std::make_shared<chat::InMemoryChatConversationStore>();
    std::unique_ptr<chat::ChatConversation> conversation = makeConversation();
    std::vector<QString> opened;
    std::unique_ptr<ChatView> view = makeView();

    ChatViewTest() {
        view->resize(820, 640);
        view->show();
        // Qt gives keyboard focus only within the active window, and several tests check that the
        // field has it.
        QApplication::setActiveWindow(view.get());
        settle();
    }

    // The conversation gets a factory rather than a finished chat, so each call builds a new
    // TranscriptChat over the same scripted model.
    std::unique_ptr<chat::ChatConversation> makeConversation() {
        return std::make_unique<chat::ChatConversation>([this] { return std::optional<TranscriptChat>(model.chat()); },
                                                        store, clock);
    }
    // The view gets a raw pointer to the current conversation. A test that replaces the
    // conversation has to destroy the view first and call this again. Opened meeting ids are
    // collected in `opened` in click order.
    std::unique_ptr<ChatView> makeView() {
        return std::make_unique<ChatView>(conversation.get(), [this](const QString& id) { opened.push_back(id); });
    }
    // Handling one event can post others, such as layout requests, hence several rounds. It does
    // not sleep, so anything that depends on a delay needs waitUntil or qWait.
    static void settle() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // Returns once the conversation is no longer answering, which covers a failed answer as well
    // as a good one. The ASSERT leaves only this helper, so after a timeout the calling test still
    // runs on.
    void answered(const QString& question) {
        conversation->ask(question);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !conversation->isAnswering(); }, 20000));
        settle();
    }
    // Asks and waits until the answer request is made; the answer is held.
    void waiting(const QString& question) {
        model.holdAnswer = true;
        // The counter is never reset, so the wait is for a rise above its present value, not for a
        // fixed number.
        const int before = model.requests;
        conversation->ask(question);
        ASSERT_TRUE(testsupport::waitUntil([&] { return model.requests > before; }, 20000));
        settle();
    }
    // Also serves tests that never held the answer: there it just waits for the running round, so
    // that nothing is left in flight when the fixture is torn down.
    void release() {
        model.holdAnswer = false;
        ASSERT_TRUE(testsupport::waitUntil([&] { return !conversation->isAnswering(); }, 20000));
        settle();
    }
    // Looks the view up anew on each call, so it follows the transcript as exchanges are added. It
    // needs at least one exchange, since back() on an empty vector is undefined.
    ChatExchangeView* last() const { return view->exchangeViews().back(); }
    // Returns the first entry whose text matches exactly, or nullptr. Chats are listed under their
    // first question, so tests that look one up should give their chats different first questions.
    QAction* menuItem(const QString& text) const {
        for (QAction* a : view->historyMenu()->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    ui::chat::ChatComposerField* field() const { return view->composer()->field(); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field(), key, modifiers);
        settle();
    }
    // A transcript taller than the window.
    void fillTranscript() {
        // Thirty paragraphs in each of three answers make the transcript scrollable. The short
        // answer is put back afterwards, so that later questions in the same test get it again.
        model.finalText = QString(QStringLiteral("A long line of the answer.\n\n")).repeated(30) + kCitedAnswer;
        for (int i = 0; i < 3; ++i) answered(QStringLiteral("Question %1").arg(i));
        model.finalText = kCitedAnswer;
        view->scrollToEnd();
        settle();
    }
    // Polls for up to two seconds because the button follows the scroll position with a delay, and
    // returns the outcome so that the caller can assert on it.
    bool waitForJump(bool shown) {
        return testsupport::waitUntil([&] { return view->jumpButton()->shown() == shown; }, 2000);
    }
};

// ---- pills and the history menu

TEST_F(ChatViewTest, PillsFollowTheStoredChatsAndTheAnswerInFlight) {
    // Nothing stored: only "New chat", disabled and dimmed.
    EXPECT_TRUE(view->chatsPill()->isHidden());
    EXPECT_FALSE(view->newChatPill()->isHidden());
    EXPECT_FALSE(view->newChatPill()->isEnabled());
    EXPECT_DOUBLE_EQ(view->newChatPill()->opacity(), 0.4);
    EXPECT_EQ(view->newChatPill()->accessibleName(), QStringLiteral("New chat"));

    // One finished round is enough for the chat to be stored, and its menu entry bears the
    // question as title. The check mark symbol belongs to the chat that is open.
    answered(QStringLiteral("When does it ship?"));
    EXPECT_FALSE(view->chatsPill()->isHidden());
    EXPECT_TRUE(view->newChatPill()->isEnabled());
    QAction* item = menuItem(QStringLiteral("When does it ship?"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("symbol").toString(), QStringLiteral("checkmark"));
    EXPECT_TRUE(menuItem(ChatView::deleteLabel())->isEnabled());

    // While answering both are disabled; only "New chat" is dimmed.
    waiting(QStringLiteral("And the docs?"));
    EXPECT_FALSE(view->chatsPill()->isEnabled());
    EXPECT_FALSE(view->newChatPill()->isEnabled());
    EXPECT_DOUBLE_EQ(view->chatsPill()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(view->newChatPill()->opacity(), 0.4);
    release();
    EXPECT_TRUE(view->chatsPill()->isEnabled());
}

TEST_F(ChatViewTest, NewChatEmptiesAndFocusesTheFieldAndTheMenuSwitchesBack) {
    answered(QStringLiteral("When does it ship?"));
    // Kept so that the end of the test can tell reopening the stored chat from starting another
    // one with the same content.
    const QUuid first = conversation->conversationID();
    // Leaves unsent text behind on purpose: starting a new chat has to discard it, whereas asking
    // a suggestion keeps the draft.
    QTest::keyClicks(field(), QStringLiteral("half a question"));
    view->clearFocus();
    QTest::mouseClick(view->newChatPill(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(conversation->exchanges().empty());
    EXPECT_TRUE(view->draft().isEmpty());
    EXPECT_TRUE(view->composerFocused());
    // A fresh chat cannot be deleted; the stored one is listed without the check.
    EXPECT_FALSE(menuItem(ChatView::deleteLabel())->isEnabled());
    QAction* item = menuItem(QStringLiteral("When does it ship?"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->property("symbol").toString(), QStringLiteral("bubble.left"));

    item->trigger();
    settle();
    EXPECT_EQ(conversation->conversationID(), first);
    ASSERT_EQ(view->exchangeViews().size(), 1u);
    EXPECT_TRUE(view->composerFocused());
}

TEST_F(ChatViewTest, DeletingTheOpenChatAndThenTheLastStoredOne) {
    answered(QStringLiteral("First"));
    view->newChatPill()->click();
    answered(QStringLiteral("Second"));
    ASSERT_EQ(conversation->recent().size(), 2u);

    // Delete acts on the open chat, here "Second". Afterwards the screen shows an empty chat
    // instead of moving on to "First", which is why "First" has to be opened from the menu before
    // it can be deleted.
    menuItem(ChatView::deleteLabel())->trigger();
    settle();
    EXPECT_TRUE(view->exchangeViews().empty());
    EXPECT_TRUE(view->emptyState()->isVisible());
    ASSERT_EQ(conversation->recent().size(), 1u);
    EXPECT_FALSE(view->chatsPill()->isHidden());

    menuItem(QStringLiteral("First"))->trigger();
    settle();
    menuItem(ChatView::deleteLabel())->trigger();
    settle();
    EXPECT_TRUE(conversation->recent().empty());
    EXPECT_TRUE(view->chatsPill()->isHidden());
    EXPECT_FALSE(view->newChatPill()->isEnabled());
}

// ---- transcript

TEST_F(ChatViewTest, AnEmptyChatShowsTheEmptyStateTheSpacerAndNoJumpButton) {
    EXPECT_TRUE(view->emptyState()->isVisible());
    EXPECT_EQ(view->bottomSpacer()->objectName(), QStringLiteral("chat-bottom"));
    EXPECT_EQ(view->bottomSpacer()->height(), 18);
    EXPECT_FALSE(view->jumpButton()->isVisible());
    EXPECT_TRUE(view->exchangeViews().empty());
}

TEST_F(ChatViewTest, AWaitingExchangeSaysWhatIsHappeningAndHasNoActions) {
    waiting(QStringLiteral("When does it ship?"));
    ASSERT_EQ(view->exchangeViews().size(), 1u);
    EXPECT_FALSE(view->emptyState()->isVisible());
    ASSERT_NE(last()->waitingLabel(), nullptr);
    // Compared with the exchange's own message, not a literal, so the wording can change without
    // touching this test.
    EXPECT_EQ(last()->waitingLabel()->text(), conversation->exchanges().back().waitingMessage());
    EXPECT_EQ(last()->question()->text(), QStringLiteral("When does it ship?"));
    EXPECT_EQ(last()->action(QStringLiteral("Copy")), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Regenerate")), nullptr);
    // Stop replaces Send.
    EXPECT_TRUE(view->composer()->stopButton()->isVisible());
    EXPECT_FALSE(view->composer()->sendButton()->isVisible());
    release();
}

TEST_F(ChatViewTest, StreamingChangesOnlyTheLastAnswerAndItsActionsWaitForIt) {
    answered(QStringLiteral("First"));
    // Kept to compare widget identity: while the second answer streams and finishes, the first
    // exchange must remain the same object and not be rebuilt.
    ChatExchangeView* first = view->exchangeViews().front();
    waiting(QStringLiteral("Second"));
    model.stream(QStringLiteral("It ships "));
    settle();
    ASSERT_EQ(view->exchangeViews().size(), 2u);
    EXPECT_EQ(view->exchangeViews().front(), first);
    // value(0) gives nullptr on an empty list, where front() would be invalid, so the assertion
    // below can report the missing prose.
    ui::common::NoteBodyView* prose = last()->proseViews().value(0);
    ASSERT_NE(prose, nullptr);
    EXPECT_EQ(prose->text(), QStringLiteral("It ships"));
    // Only the last exchange has actions, and its rerun is disabled while answering.
    EXPECT_EQ(first->action(QStringLiteral("Copy")), nullptr);
    ASSERT_NE(last()->action(QStringLiteral("Regenerate")), nullptr);
    EXPECT_FALSE(last()->action(QStringLiteral("Regenerate"))->isEnabled());
    EXPECT_TRUE(last()->action(QStringLiteral("Copy"))->isEnabled());

    // The pieces are joined: "It ships " was shown without its trailing space, yet that space is
    // back between the words once "on Friday" arrives. Trimming therefore applies to what is shown
    // and not to the collected text.
    model.stream(QStringLiteral("on Friday"));
    settle();
    EXPECT_EQ(last()->proseViews().value(0), prose);  // the same widget, its text set again
    EXPECT_EQ(prose->text(), QStringLiteral("It ships on Friday"));

    release();
    EXPECT_EQ(view->exchangeViews().front(), first);
    EXPECT_TRUE(last()->action(QStringLiteral("Regenerate"))->isEnabled());
    EXPECT_NE(last()->action(QStringLiteral("Copy diagnostics")), nullptr);
}

TEST_F(ChatViewTest, AStoppedAnswerGetsTheNoteAndRetry) {
    waiting(QStringLiteral("When does it ship?"));
    model.stream(QStringLiteral("Partly"));
    settle();
    // The model is still held here, so the conversation has to end the round by itself without
    // waiting for the model to return.
    press(Qt::Key_Escape);
    ASSERT_FALSE(conversation->isAnswering());
    ASSERT_NE(last()->stoppedLabel(), nullptr);
    EXPECT_EQ(last()->stoppedLabel()->text(), ChatExchangeView::stoppedNote());
    EXPECT_NE(last()->action(QStringLiteral("Copy")), nullptr);
    ASSERT_NE(last()->action(QStringLiteral("Retry")), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Regenerate")), nullptr);
    // Without this the retry would be held as well and the wait below would time out.
    model.holdAnswer = false;

    last()->action(QStringLiteral("Retry"))->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !conversation->isAnswering(); }, 20000));
    settle();
    // Still one exchange: Retry runs the same question again in place and does not append a second
    // one.
    ASSERT_EQ(view->exchangeViews().size(), 1u);
    EXPECT_EQ(last()->stoppedLabel(), nullptr);
    EXPECT_EQ(last()->citationRows().size(), 1);
}

TEST_F(ChatViewTest, AFailureHasOnlyRetry) {
    model.failNext = true;
    answered(QStringLiteral("When does it ship?"));
    ASSERT_NE(last()->failureLabel(), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Copy diagnostics")), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Copy")), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Regenerate")), nullptr);
    ASSERT_NE(last()->action(QStringLiteral("Retry")), nullptr);
    // The scripted failure was used up by the first request, so this run completes, and
    // diagnostics appear with the finished answer.
    last()->action(QStringLiteral("Retry"))->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !conversation->isAnswering(); }, 20000));
    settle();
    EXPECT_EQ(last()->failureLabel(), nullptr);
    EXPECT_NE(last()->action(QStringLiteral("Copy diagnostics")), nullptr);
}

TEST_F(ChatViewTest, AnAnswerFromAnEarlierRunHasNoDiagnosticsToCopy) {
    testsupport::TempDir dir;
    // Each call makes a separate store over the same directory, so the second conversation can
    // know the first one's chat only from disk, as after a restart.
    auto fileStore = [&] { return std::make_shared<chat::FileChatConversationStore>(dir.path(), clock); };
    // The view points to the conversation that is replaced next, so it has to go first.
    view.reset();
    auto saved = fileStore();
    conversation = std::make_unique<chat::ChatConversation>(
        [this] { return std::optional<TranscriptChat>(model.chat()); }, saved, clock);
    answered(QStringLiteral("When does it ship?"));
    // Has to come before the second store is created, so that the saved chat is already on disk
    // when that store reads the directory.
    saved->flush();
    // An empty factory is enough, because showing a stored answer asks no model.
    conversation = std::make_unique<chat::ChatConversation>(chat::ChatConversation::MakeChat{}, fileStore(), clock);
    view = makeView();
    view->show();
    settle();
    ASSERT_EQ(view->exchangeViews().size(), 1u);
    EXPECT_NE(last()->action(QStringLiteral("Copy")), nullptr);
    EXPECT_NE(last()->action(QStringLiteral("Regenerate")), nullptr);
    EXPECT_EQ(last()->action(QStringLiteral("Copy diagnostics")), nullptr);
}

TEST(ChatViewLines, TheReadLineNamesOneMeetingOrCountsThem) {
    chat::ChatCorpus::Entry a;
    a.title = QStringLiteral("Pricing sync");
    chat::ChatCorpus::Entry b;
    b.title = QStringLiteral("Standup");
    EXPECT_EQ(ChatExchangeView::consultedLine({a}), QStringLiteral("Read Pricing sync"));
    EXPECT_EQ(ChatExchangeView::consultedLine({a, b}), QStringLiteral("Read 2 meetings: Pricing sync, Standup"));
}

TEST_F(ChatViewTest, ACitationRowOpensItsMeetingAndAnOrphanDoesNothing) {
    answered(QStringLiteral("When does it ship?"));
    ASSERT_NE(last()->consultedLabel(), nullptr);
    EXPECT_EQ(last()->consultedLabel()->text(), QStringLiteral("Read Pricing sync"));
    ASSERT_EQ(last()->citationRows().size(), 1);
    ui::chat::ChatCitationRow* row = last()->citationRows().front();
    EXPECT_EQ(row->quoteLine(), QStringLiteral("Ada: \u201Cthe pricing page ships Friday\u201D"));
    EXPECT_EQ(row->titleLine(), QStringLiteral("Pricing sync"));
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Open this meeting"));
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    EXPECT_EQ(opened, std::vector<QString>{QStringLiteral("m1")});

    // Only the quote is set, so the row has neither a speaker nor a meeting: the speaker prefix
    // and the title drop out, and the accessible name says that the meeting is gone.
    chat::ChatCitation orphan;
    orphan.quote = QStringLiteral("gone");
    ui::chat::ChatCitationRow lost(orphan, [this](const QString& id) { opened.push_back(id); });
    // No layout sizes this free-standing row, so it gets its hint as size for the click to land on
    // it.
    lost.resize(lost.sizeHint());
    EXPECT_EQ(lost.quoteLine(), QStringLiteral("\u201Cgone\u201D"));
    EXPECT_TRUE(lost.titleLine().isEmpty());
    EXPECT_EQ(lost.accessibleName(), QStringLiteral("This quote\u2019s meeting is no longer here"));
    QTest::mouseClick(&lost, Qt::LeftButton);
    // Still the one id from the first row, so the click on the orphan did not call back.
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ChatViewTest, TheJumpButtonShowsPast24PixelsAndScrollsBack) {
    fillTranscript();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The limit is exact: 24 pixels above the end still counts as being at the end, and 25 counts
    // as scrolled up.
    bar->setValue(bar->maximum() - 24);
    // An absent button proves something only after the probe has had time to react, so this waits
    // longer than its settle time instead of polling.
    QTest::qWait(ui::common::ScrollTailProbe::kSettleMs + 50);
    EXPECT_FALSE(view->jumpButton()->shown());
    EXPECT_FALSE(view->scrolledUp());

    bar->setValue(bar->maximum() - 25);
    ASSERT_TRUE(waitForJump(true));
    EXPECT_TRUE(view->scrolledUp());
    EXPECT_TRUE(view->jumpButton()->isVisible());
    EXPECT_TRUE(view->jumpButton()->isEnabled());
    EXPECT_EQ(view->jumpButton()->accessibleName(), QStringLiteral("Scroll to the latest"));

    QTest::mouseClick(view->jumpButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(view->scrolledUp());
    EXPECT_FALSE(view->jumpButton()->isEnabled());
}

TEST_F(ChatViewTest, ExchangesStackWithoutOverlapAndFollowTheWidth) {
    fillTranscript();
    model.finalText =
        QString(QStringLiteral("every word of this paragraph wraps sooner in a narrow window ")).repeated(20);
    answered(QStringLiteral("Wide or narrow"));
    // QRect::bottom() is top + height - 1, hence the + 1: an exchange at top 0 with height 100 has
    // bottom 99, and the next may start at 100 or lower down. Touching is allowed, overlapping is
    // not.
    const auto stacked = [&] {
        const auto& views = view->exchangeViews();
        for (std::size_t i = 1; i < views.size(); ++i)
            if (views[i]->geometry().top() < views[i - 1]->geometry().bottom() + 1) return false;
        // Each is as tall as its own content asks at its width.
        for (ChatExchangeView* v : views)
            if (v->height() != v->heightForWidth(v->width())) return false;
        return true;
    };
    EXPECT_TRUE(stacked());
    const int wide = last()->height();

    // The last answer is one long paragraph, so about half the width wraps it into more lines and
    // its exchange must become taller.
    view->resize(420, 640);
    settle();
    EXPECT_TRUE(stacked());
    EXPECT_GT(last()->height(), wide);

    // A streamed answer grows only the last exchange; the ones above stay put.
    const QRect first = view->exchangeViews().front()->geometry();
    waiting(QStringLiteral("One more"));
    // Takes effect for the question already waiting, since the model reads the final text only
    // when it is released.
    model.finalText = QString(QStringLiteral("Another long line of the answer.\n\n")).repeated(10);
    release();
    EXPECT_EQ(view->exchangeViews().front()->geometry(), first);
    EXPECT_TRUE(stacked());
}

TEST_F(ChatViewTest, SwitchingChatsScrollsToTheEnd) {
    fillTranscript();
    view->newChatPill()->click();
    answered(QStringLiteral("Short one"));
    // The long chat is listed under its first question. Opening it from a short chat shows that
    // the scroll position is set for the new transcript and not carried over.
    menuItem(QStringLiteral("Question 0"))->trigger();
    settle();
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 200);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(view->jumpButton()->shown());
}

// ---- long chats

TEST_F(ChatViewTest, ALongChatBuildsItsExchangesAsTheyComeIntoView) {
    // Sixty exchanges go straight into the store and are opened from there, without sixty rounds
    // through the model.
    chat::StoredConversation stored;
    stored.id = QUuid::createUuid();
    stored.updatedAt = core::Date(800000000.5);
    for (int n = 0; n < 60; ++n) {
        chat::ChatExchange e;
        e.question = QStringLiteral("Question %1").arg(n);
        // Gives 2 to 8 paragraphs in a repeating cycle (n = 0 gives 2, n = 6 gives 8, n = 7 gives
        // 2 again), so no single height fits all exchanges that are not yet built.
        e.answer = QString(QStringLiteral("A long line of the answer.\n\n")).repeated(n % 7 + 2);
        stored.exchanges.push_back(e);
    }
    stored.title = chat::StoredConversation::titleFrom(stored.exchanges);
    store->save(stored);
    conversation->open(stored.id);
    settle();

    const auto& views = view->exchangeViews();
    ASSERT_EQ(views.size(), 60u);
    QScrollBar* bar = view->scrollArea()->verticalScrollBar();
    QWidget* viewport = view->scrollArea()->viewport();
    const auto built = [&] {
        return std::count_if(views.begin(), views.end(), [](ChatExchangeView* v) { return v->isBuilt(); });
    };
    // Every exchange on screen is built and shows its own question.
    const auto onScreenBuilt = [&] {
        for (ChatExchangeView* v : views) {
            // The exchange's rectangle is translated into viewport coordinates; those that do not
            // intersect the visible area are skipped, as they may be unbuilt.
            const QRect place(v->mapTo(viewport, QPoint(0, 0)), v->size());
            if (!place.intersects(viewport->rect())) continue;
            if (!v->isBuilt() || !v->question()) return false;
            if (v->question()->text() != v->exchange().question) return false;
        }
        return true;
    };
    // Opened at the end: the last exchanges are built, the first are not.
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(views.back()->isBuilt());
    EXPECT_FALSE(views.front()->isBuilt());
    EXPECT_EQ(views.front()->question(), nullptr);
    EXPECT_LT(built(), 30);
    EXPECT_TRUE(onScreenBuilt());

    // Halfway up, what was at the top of the screen stays there while the
    // exchanges above it are built and take their real heights.
    const int target = bar->maximum() / 2;
    // Becomes the last exchange that starts at or above the target position; the size check in the
    // loop stops it at the final one.
    std::size_t atTop = 0;
    while (atTop + 1 < views.size() && views[atTop + 1]->geometry().top() <= target) ++atTop;
    const int offset = target - views[atTop]->geometry().top();
    // If this exchange were built already, the scroll below might not change any heights and the
    // test would prove nothing.
    ASSERT_FALSE(views[atTop]->isBuilt());
    bar->setValue(target);
    settle();
    EXPECT_TRUE(onScreenBuilt());
    // Compares the distance, not the scroll value, which may change. With the exchange's top at
    // 4000 and the target at 4100 the offset is 100; if the exchanges above grow by 300, the top
    // moves to 4300 and the bar has to read 4400.
    EXPECT_EQ(bar->value() - views[atTop]->geometry().top(), offset);

    // At the top, the first exchange.
    bar->setValue(0);
    settle();
    EXPECT_TRUE(views.front()->isBuilt());
    EXPECT_EQ(views.front()->question()->text(), QStringLiteral("Question 0"));
    EXPECT_TRUE(onScreenBuilt());
    // Built or not, the exchanges stack without overlap, each as tall as it says.
    for (std::size_t i = 0; i < views.size(); ++i) {
        // heightForWidth() has to agree with the actual height for unbuilt exchanges too, since
        // the positions of all those below depend on it.
        EXPECT_EQ(views[i]->height(), views[i]->heightForWidth(views[i]->width())) << i;
        if (i > 0) {
            EXPECT_GT(views[i]->geometry().top(), views[i - 1]->geometry().bottom()) << i;
        }
    }
}

// ---- composer

TEST_F(ChatViewTest, ABlankDraftCannotBeSent) {
    EXPECT_FALSE(view->composer()->sendButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view->composer()->sendButton()->opacity(), 0.35);
    // Spaces alone count as blank: Return neither asks nor clears them, and one visible character
    // is enough to enable the button.
    QTest::keyClicks(field(), QStringLiteral("   "));
    press(Qt::Key_Return);
    EXPECT_TRUE(conversation->exchanges().empty());
    EXPECT_EQ(view->draft(), QStringLiteral("   "));
    EXPECT_FALSE(view->composer()->sendButton()->isEnabled());
    QTest::keyClicks(field(), QStringLiteral("x"));
    EXPECT_TRUE(view->composer()->sendButton()->isEnabled());
    EXPECT_DOUBLE_EQ(view->composer()->sendButton()->opacity(), 1.0);
}

TEST_F(ChatViewTest, SendingTrimsEmptiesTheFieldAndKeepsInnerLineBreaks) {
    QTest::keyClicks(field(), QStringLiteral("  When does"));
    // Shift+Return breaks the line without sending. The draft becomes "  When does\nit ship?  ",
    // and sending strips only its outer spaces.
    press(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field(), QStringLiteral("it ship?  "));
    press(Qt::Key_Return);
    // Checked without waiting for the answer, so the exchange has to be in the conversation as
    // soon as the key press has been handled.
    ASSERT_EQ(conversation->exchanges().size(), 1u);
    EXPECT_EQ(conversation->exchanges()[0].question, QStringLiteral("When does\nit ship?"));
    EXPECT_TRUE(view->draft().isEmpty());
    release();
}

TEST_F(ChatViewTest, ReturnWhileAnsweringKeepsTheTextEscapeStopsThenReturnSends) {
    waiting(QStringLiteral("First"));
    QTest::keyClicks(field(), QStringLiteral("Second"));
    press(Qt::Key_Return);
    EXPECT_EQ(view->draft(), QStringLiteral("Second"));
    EXPECT_EQ(conversation->exchanges().size(), 1u);

    // No text was streamed before the stop, so the exchange ends as a failure; with partial text,
    // it gets the stopped note instead.
    press(Qt::Key_Escape);
    EXPECT_FALSE(conversation->isAnswering());
    // Stopped before any text: the exchange fails with the reason.
    ASSERT_NE(view->exchangeViews()[0]->failureLabel(), nullptr);
    EXPECT_EQ(view->exchangeViews()[0]->failureLabel()->text(),
              QString::fromLatin1(chat::ChatConversation::kStoppedWaiting));
    EXPECT_TRUE(view->composer()->sendButton()->isVisible());

    model.holdAnswer = false;
    // Sends the draft that was typed during the first answer and survived both the refused Return
    // and the stop.
    press(Qt::Key_Return);
    ASSERT_EQ(conversation->exchanges().size(), 2u);
    EXPECT_TRUE(view->draft().isEmpty());
    release();
}

TEST_F(ChatViewTest, ASuggestionAsksAndLeavesTheDraft) {
    QTest::keyClicks(field(), QStringLiteral("my own words"));
    QList<ui::chat::ChatTextButton*> buttons = view->emptyState()->findChildren<ui::chat::ChatTextButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons[1]->text(), ChatView::suggestions()[1]);
    buttons[1]->click();
    ASSERT_EQ(conversation->exchanges().size(), 1u);
    // Spelled out in full, so changing the second suggestion means changing this line as well.
    EXPECT_EQ(conversation->exchanges()[0].question, QStringLiteral("What did we decide about pricing?"));
    EXPECT_EQ(view->draft(), QStringLiteral("my own words"));
    release();
}

TEST_F(ChatViewTest, TheFieldGrowsToFiveLinesThenScrolls) {
    const int oneLine = field()->height();
    QTest::keyClicks(field(), QStringLiteral("one"));
    // The first line is already typed, so the four passes for i = 2 to 5 bring the field to
    // exactly five lines.
    for (int i = 2; i <= 5; ++i) {
        press(Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(field(), QStringLiteral("line"));
    }
    settle();
    const int fiveLines = field()->height();
    EXPECT_GT(fiveLines, oneLine * 4);
    // A maximum of 0 means there is nothing to scroll, so all five lines fit; the sixth leaves the
    // height alone and raises the maximum instead.
    EXPECT_EQ(field()->verticalScrollBar()->maximum(), 0);
    press(Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(field(), QStringLiteral("six"));
    settle();
    EXPECT_EQ(field()->height(), fiveLines);
    EXPECT_GT(field()->verticalScrollBar()->maximum(), 0);
}

// Relies on the fixture having shown and activated the window; nothing here clicks the field
// first.
TEST_F(ChatViewTest, TheFieldIsFocusedOnShow) { EXPECT_TRUE(view->composerFocused()); }

// ---- clipboard

TEST_F(ChatViewTest, CopyAndCopyDiagnosticsPutTheExactTexts) {
    answered(QStringLiteral("When does it ship?"));
    last()->action(QStringLiteral("Copy"))->click();
    // The clipboard gets the answer's source text, including the quote line with its "> [1]" mark,
    // and not the text as rendered.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kCitedAnswer);
    last()->action(QStringLiteral("Copy diagnostics"))->click();
    const chat::ChatExchange& e = conversation->exchanges().back();
    ASSERT_TRUE(e.diagnostics);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), e.diagnostics->report(e.question));
}

}  // namespace
