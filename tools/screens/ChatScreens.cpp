// The chat screen in its states: empty, answered with quotes, streaming,
// failed, stopped, with the history menu open, and a long chat opened at its
// end and scrolled halfway up. The conversation is real;
// its model is scripted here.
#include "Screens.h"

#include "chat/ChatConversation.h"
#include "chat/ChatConversationStore.h"
#include "core/Clock.h"
#include "ui/chat/ChatControls.h"
#include "ui/chat/ChatView.h"
#include "ui/common/Look.h"

#include <QApplication>
#include <QCoroTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace screens {

namespace {

// Renders the chat page once per state and hands the pictures out as named entries whose work runs
// only when an entry is called. Each run of chatScreen() builds its own scripted model, virtual
// clock, in-memory store and conversation, drives the conversation into the wanted state and grabs
// the page. The model's flags steer this: hold and fail are set before the question is asked, and
// returned tells the end of the run that the answer got through. Times, meetings and answers are
// constants, so the content does not depend on the day it is run.
std::shared_ptr<const sessions::Session> chatScreenMeeting(const QString& id, const QString& title, double at,
                                                           const QString& speaker, const QString& line) {
    auto s = std::make_shared<sessions::Session>();
    s->id = id;
    s->title = title;
    s->createdAt = core::Date::fromUnix(at);
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.speaker = speaker;
    seg.text = line;
    seg.endMs = 4000;
    s->segments.push_back(seg);
    return s;
}

// The two quotes repeat the lines of meetings m1 and m2 word for word, and [1] and [2] follow
// their places in the list that chat() supplies. Change a quote and its meeting together.
const QString kChatScreenAnswer = QStringLiteral(
    "You agreed to **ship the new pricing page on Friday**, and to send Priya the revised tiers first.\n\n"
    "> [1] Priya: \"If the tiers land Wednesday we can ship the page on Friday\"\n\n"
    "Marco asked for a final check of the annual discount before anything goes out.\n\n"
    "> [2] Marco: \"Let's hold the annual discount until finance signs off\"");

// The answer pipeline with the model scripted; while `hold` is set, the
// answer waits after its first piece.
struct ChatScreenModel {
    bool hold = false;
    bool fail = false;
    // Set just before the answer throws or returns, so it covers failure too. Nothing resets it:
    // after a first question it stays true through later ones.
    bool returned = false;

    // The streaming callback captures this, so the model has to outlive the chats made here.
    // chatScreen() declares it first, so it is destroyed last.
    chat::TranscriptChat chat() {
        chat::TranscriptChat c;
        c.sessions = [] {
            return chat::ChatMeetings{
                {chatScreenMeeting(QStringLiteral("m1"), QStringLiteral("Pricing sync"), 1773100000,
                                   QStringLiteral("Priya"),
                                   QStringLiteral("If the tiers land Wednesday we can ship the page on Friday")),
                 chatScreenMeeting(QStringLiteral("m2"), QStringLiteral("Finance review"), 1773000000,
                                   QStringLiteral("Marco"),
                                   QStringLiteral("Let's hold the annual discount until finance signs off")),
                 chatScreenMeeting(QStringLiteral("m3"), QStringLiteral("Team standup"), 1772900000,
                                   QStringLiteral("Ana"), QStringLiteral("Nothing blocking today"))},
                {},
                {}};
        };
        c.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> {
            co_return QStringLiteral("{\"sessions\": [1, 2], \"needs_transcripts\": true}");
        };
        c.askStream = [this](llm::ChatCompletionRequest, chat::TranscriptChat::Delta onDelta) -> QCoro::Task<QString> {
            if (hold) {
                // The first 92 characters end at "revised tiers f", after the closing ** of the
                // bold part and before either quote, so the held text breaks off in mid-word.
                onDelta(kChatScreenAnswer.left(92));
                while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
            returned = true;
            if (fail) throw std::runtime_error("scripted failure");
            co_return QString(kChatScreenAnswer);
        };
        c.model = QStringLiteral("demo-model");
        c.expandsKeywords = false;
        c.timeZoneID = QStringLiteral("UTC");
        // The same instant as the virtual clock in chatScreen(), 50,000 seconds after the newest
        // meeting. Keep the two equal, or the pipeline and the conversation would disagree on the
        // time.
        c.now = [] { return core::Date::fromUnix(1773150000); };
        return c;
    }
};

enum class ChatScreenState { empty, answered, streaming, failed, stopped, historyMenu, longChat, longChatHalfway };

// The order of the locals matters: model, clock and store come before the conversation that uses
// them, and the page comes after it, so on return the view is destroyed while its conversation
// still exists.
QImage chatScreen(ChatScreenState state) {
    ChatScreenModel model;
    core::VirtualClock clock;
    clock.setNow(core::Date::fromUnix(1773150000));
    auto store = std::make_shared<chat::InMemoryChatConversationStore>();
    // Each call of this provider makes a new TranscriptChat over the same model, so hold and fail
    // still count when they are set after this line.
    chat::ChatConversation conversation([&] { return std::optional<chat::TranscriptChat>(model.chat()); }, store,
                                        clock);
    const auto answered = [&](const QString& question) {
        conversation.ask(question);
        waitUntil([&] { return !conversation.isAnswering(); });
    };

    // The page as the main window shows it: the toolbar with the pills at its
    // right end, the chat below.
    QWidget page;
    page.resize(kWidth, kHeight);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new QWidget;
    toolbar->setAutoFillBackground(true);
    QPalette pal = toolbar->palette();
    pal.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    toolbar->setPalette(pal);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(14, 8, 14, 8);
    row->addStretch(1);
    auto* view = new ui::chat::ChatView(&conversation, [](const QString&) {});
    row->addWidget(view->toolbarPills());
    column->addWidget(toolbar);
    column->addWidget(view, 1);
    page.show();
    waitUntil([] { return true; });

    switch (state) {
    case ChatScreenState::empty: break;
    case ChatScreenState::answered:
    case ChatScreenState::historyMenu:
        if (state == ChatScreenState::historyMenu) {
            // A first conversation is finished and left behind, so the history holds a past chat
            // besides the one on screen.
            answered(QStringLiteral("What did we decide about the annual discount?"));
            conversation.startNew();
        }
        answered(QStringLiteral("What did I agree to this week?"));
        break;
    case ChatScreenState::streaming:
        model.hold = true;
        conversation.ask(QStringLiteral("What did I agree to this week?"));
        // answered() would not come back here, as a held model keeps the conversation answering.
        // The wait ends at the first piece of the answer instead.
        waitUntil([&] { return !conversation.exchanges().empty() && conversation.exchanges().back().answer; });
        break;
    case ChatScreenState::failed:
        model.fail = true;
        answered(QStringLiteral("What did I agree to this week?"));
        break;
    case ChatScreenState::stopped:
        model.hold = true;
        conversation.ask(QStringLiteral("What did I agree to this week?"));
        waitUntil([&] { return !conversation.exchanges().empty() && conversation.exchanges().back().answer; });
        conversation.stopInFlight(QString::fromLatin1(chat::ChatConversation::kStoppedWaiting));
        break;
    case ChatScreenState::longChat:
    case ChatScreenState::longChatHalfway: {
        // Sixty answered exchanges stored, then opened: those far from the
        // screen are built only when they scroll into view.
        answered(QStringLiteral("What did I agree to this week?"));
        chat::StoredConversation stored;
        stored.id = QUuid::createUuid();
        stored.updatedAt = clock.now();
        for (int n = 0; n < 60; ++n) {
            // One real exchange is copied sixty times with only the question changed, from
            // "Question 1" for n = 0 to "Question 60" for n = 59, which spares sixty runs of the
            // pipeline.
            chat::ChatExchange e = conversation.exchanges().front();
            e.question = QStringLiteral("Question %1: what did I agree to this week?").arg(n + 1);
            stored.exchanges.push_back(e);
        }
        stored.title = chat::StoredConversation::titleFrom(stored.exchanges);
        store->save(stored);
        conversation.startNew();
        conversation.open(stored.id);
        break;
    }
    }
    view->scrollToEnd();
    waitUntil([] { return true; });
    if (state == ChatScreenState::longChatHalfway) {
        QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        waitUntil([] { return true; });
    }
    QImage picture = grab(page);
    if (state == ChatScreenState::historyMenu) {
        QMenu* menu = view->historyMenu();
        // The menu is a window of its own, so the page's picture lacks it, and it is not shown
        // here, so it needs its style and size set before it is grabbed.
        menu->ensurePolished();
        menu->adjustSize();
        const QImage popup = grab(*menu);
        const ui::chat::ChatPill* pill = view->chatsPill();
        const QPoint at = pill->mapTo(&page, QPoint(0, pill->height() + 4));
        // The menu goes four pixels below the pill, moved left if needed to keep 8 pixels free at
        // the right: with a page 1000 wide and a menu 300 wide, x is at most 692.
        picture = composed(picture, popup, QPoint(std::min(at.x(), kWidth - popup.width() - 8), at.y()), false);
    }
    // A held answer is let go, so its task ends before the conversation does.
    model.hold = false;
    // The empty state asks nothing, so returned stays false there and the wait would never end
    // without the second test.
    waitUntil([&] { return model.returned || state == ChatScreenState::empty; });
    return picture;
}

}  // namespace

std::vector<Screen> chatScreens() {
    return {
        {QStringLiteral("chat-empty"), [] { return chatScreen(ChatScreenState::empty); }},
        {QStringLiteral("chat-answered"), [] { return chatScreen(ChatScreenState::answered); }},
        {QStringLiteral("chat-streaming"), [] { return chatScreen(ChatScreenState::streaming); }},
        {QStringLiteral("chat-failed"), [] { return chatScreen(ChatScreenState::failed); }},
        {QStringLiteral("chat-stopped"), [] { return chatScreen(ChatScreenState::stopped); }},
        {QStringLiteral("chat-history-menu"), [] { return chatScreen(ChatScreenState::historyMenu); }},
        {QStringLiteral("chat-long"), [] { return chatScreen(ChatScreenState::longChat); }},
        {QStringLiteral("chat-long-halfway"), [] { return chatScreen(ChatScreenState::longChatHalfway); }},
    };
}

}  // namespace screens
