/*
 * Turns a conversation into a scrolling column of exchange widgets and keeps the view at its end,
 * or steady in place, while heights change. The conversation's signals lead to syncExchanges(),
 * which matches widgets to exchanges by position, and to syncControls(), which derives the state
 * of the pills, the menu and the composer. User actions go the other way, as calls into the
 * conversation. Scrolling, resizing and showing report the visible band to the column, which may
 * build exchanges and grow, and the changed scroll range leads back into the same handlers. atEnd_
 * and pendingGrowth_ carry the scroll position's intent across those rounds.
 */
#include "ui/chat/ChatView.h"

#include "chat/ChatConversation.h"
#include "ui/chat/ChatComposer.h"
#include "ui/chat/ChatControls.h"
#include "ui/chat/ChatExchangeView.h"
#include "ui/chat/ChatTranscriptColumn.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/common/ScrollTailProbe.h"
#include "ui/common/Tooltip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace ui::chat {

namespace palette = core::theme::palette;

namespace {

QIcon chatMenuIcon(const QString& symbol, const core::theme::DynamicColor& token) {
    return QIcon(ui::common::Artwork::render(symbol, QSizeF(14, 14), ui::common::color(token), 2.0));
}

}  // namespace

QStringList ChatView::suggestions() {
    return {QStringLiteral("What did I agree to this week?"), QStringLiteral("What did we decide about pricing?"),
            QStringLiteral("Summarize my last meeting with the team")};
}

// Members are initialised in the order the class declares them, so chats_ exists by the time
// history_ takes it as parent. jump_ is a direct child of the view and joins no layout, which is
// why placeJumpButton() positions it.
ChatView::ChatView(::chat::ChatConversation* conversation, std::function<void(const QString&)> openSession,
                   QWidget* parent)
    : QWidget(parent),
      conversation_(conversation),
      openSession_(std::move(openSession)),
      pills_(new QWidget),
      chats_(new ChatPill(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("Chats"))),
      newChat_(new ChatPill(QStringLiteral("plus"), QStringLiteral("New chat"))),
      history_(new QMenu(chats_)),
      scroll_(new QScrollArea),
      jump_(new ChatJumpButton(this)),
      composer_(new ChatComposer) {
    setObjectName(QStringLiteral("chatPage"));

    // Toolbar pills.
    pills_->setObjectName(QStringLiteral("chatPills"));
    auto* pillRow = new QHBoxLayout(pills_);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(8);
    pillRow->addWidget(chats_);
    pillRow->addWidget(newChat_);
    chats_->setMenu(history_);
    chats_->setPopupMode(QToolButton::InstantPopup);
    ui::common::setTooltip(chats_, QStringLiteral("Earlier conversations"));
    newChat_->setDisabledOpacity(0.4);
    ui::common::setTooltip(newChat_, newChatTooltip());
    connect(newChat_, &QAbstractButton::clicked, this, &ChatView::startNewChat);

    // Transcript: one centred column at most 720 wide.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(20, 18, 20, 0);
    column_ = new ChatTranscriptColumn(22);
    column_->setMaximumWidth(kColumnWidth);
    centre->setSpacing(0);
    centre->addStretch(1);
    // The large stretch gives the column nearly the whole width until it reaches its maximum, and
    // the side stretches then share the rest. With 1000 pixels inside the margins the column takes
    // 720 and each side gets 140.
    centre->addWidget(column_, 1000);
    centre->addStretch(1);
    empty_ = makeEmptyState();
    // The empty state keeps index 0 even while hidden, so exchange i always goes in at i + 1 and
    // the spacer stays last.
    column_->insertPart(0, empty_);
    bottom_ = new QWidget;
    bottom_->setObjectName(QStringLiteral("chat-bottom"));
    // Together with the column's gap of 22 this leaves 40 pixels below the last exchange.
    bottom_->setFixedHeight(18);
    column_->insertPart(1, bottom_);
    scroll_->setWidget(content);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Bars over the content: the column's width never depends on whether a
    // bar shows, so a growing answer never lays the whole column out twice.
    ui::common::useOverlayScrollers(scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(scroll_, 1);
    page->addWidget(composer_);

    // Jump to the latest.
    ui::common::setTooltip(jump_, QStringLiteral("Scroll to the latest"), std::nullopt, ui::common::TooltipEdge::top);
    jump_->setAccessibleName(QStringLiteral("Scroll to the latest"));
    connect(jump_, &QAbstractButton::clicked, this, &ChatView::scrollToEnd);
    QScrollBar* bar = scroll_->verticalScrollBar();
    // While at the end, growing content keeps it there; elsewhere what is on
    // screen stays when exchanges above it are built.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        // A growing range does not move the value and so emits no valueChanged; atEnd_ still tells
        // where the view stood before the growth.
        if (atEnd_) bar->setValue(max);
        keepPlaceAfterGrowth();
        updateVisibleBand();
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // With a maximum of 1000, a value of 976 still counts as the end and 975 does not.
        atEnd_ = bar->maximum() - value <= kTailThreshold;
        updateVisibleBand();
    });
    probe_ = new ui::common::ScrollTailProbe(
        bar, kTailThreshold, [this](bool away) { setScrolledUp(away); }, this);

    // Composer.
    connect(composer_, &ChatComposer::sendRequested, this, &ChatView::send);
    // Shared by the composer's stop request and the Escape shortcut. The conversation is checked
    // on each call because conversation_ turns null when it is deleted before the view.
    auto stop = [this] {
        if (conversation_ && conversation_->isAnswering())
            conversation_->stopInFlight(QString::fromLatin1(::chat::ChatConversation::kStoppedWaiting));
    };
    connect(composer_, &ChatComposer::stopRequested, this, stop);
    // Works while the focus is in the view or one of its children; syncControls() enables it just
    // for the time an answer is running, so Escape is otherwise left alone.
    stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, stop, Qt::WidgetWithChildrenShortcut);

    if (conversation_) {
        connect(conversation_, &::chat::ChatConversation::exchangesChanged, this, [this] {
            syncExchanges();
            syncControls();
        });
        connect(conversation_, &::chat::ChatConversation::isAnsweringChanged, this, [this] {
            syncExchanges();
            syncControls();
        });
        connect(conversation_, &::chat::ChatConversation::recentChanged, this, &ChatView::syncControls);
        connect(conversation_, &::chat::ChatConversation::conversationIDChanged, this, [this] {
            syncControls();
            scrollToEnd();
        });
    }
    // The conversation may already hold exchanges that no signal will announce again. Both calls
    // need the column, the composer and the shortcut created above, so they come last.
    syncExchanges();
    syncControls();
}

// The pills are created without a parent and handed to the host. If the host's toolbar has already
// deleted them, the QPointer is null and the delete does nothing.
ChatView::~ChatView() { delete pills_.data(); }

QWidget* ChatView::makeEmptyState() {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("chatEmptyState"));
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Ask about your meetings"));
    title->setFont(ui::common::uiFont(20, QFont::DemiBold));
    tintLabel(title, palette::text);
    auto* line = new QLabel(QStringLiteral("Questions are answered from your own recorded meetings, quoting what was "
                                           "actually said. Nothing else is used."));
    line->setWordWrap(true);
    line->setFont(ui::common::uiFont(13));
    tintLabel(line, palette::mutedText);
    stack->addWidget(title);
    stack->addWidget(line);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    for (const QString& question : suggestions()) {
        auto* b = new ChatTextButton(question, palette::accent, 13);
        // The question is captured by value, since the list from suggestions() ends with the loop
        // while the button lives on. It is asked directly and leaves the draft alone.
        connect(b, &QAbstractButton::clicked, this, [this, question] {
            if (conversation_) conversation_->ask(question);
        });
        buttons->addWidget(b, 0, Qt::AlignLeft);
    }
    stack->addLayout(buttons);
    return box;
}

QString ChatView::draft() const { return composer_->draft(); }

bool ChatView::composerFocused() const { return composer_->field()->hasFocus(); }

void ChatView::send() {
    const QString question = draft().trimmed();
    if (question.isEmpty() || !conversation_ || conversation_->isAnswering()) return;
    // Cleared before the question goes out, so handlers that run during ask() find an empty draft.
    composer_->setDraft(QString());
    conversation_->ask(question);
}

// Matches views to exchanges by index, not by identity. Going from three exchanges to one deletes
// the last two views and presents the remaining exchange in the first view, whatever it showed
// before. Without a conversation the list is empty, so no view remains and the empty state shows.
void ChatView::syncExchanges() {
    static const std::vector<::chat::ChatExchange> kNone;
    const std::vector<::chat::ChatExchange>& exchanges = conversation_ ? conversation_->exchanges() : kNone;
    const bool answering = conversation_ && conversation_->isAnswering();
    empty_->setVisible(exchanges.empty());
    while (views_.size() > exchanges.size()) {
        // Deleting the widget is enough to take it out of the column, which drops the part when it
        // receives ChildRemoved.
        delete views_.back();
        views_.pop_back();
    }
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        if (i == views_.size()) {
            auto* view = new ChatExchangeView(ChatExchangeActions{openSession_, [this] {
                                                                      if (conversation_) conversation_->rerunLast();
                                                                  }});
            // After the empty state and the exchanges before it.
            column_->insertPart(int(i) + 1, view);
            views_.push_back(view);
        }
        // Each view is presented on every sync, because being last and the answering state can
        // change without the exchange changing. A view that returns false keeps its remembered
        // height and is not measured again.
        if (views_[i]->present(exchanges[i], i + 1 == exchanges.size(), answering)) column_->partChanged(views_[i]);
    }
}

// Derives each state afresh instead of tracking changes, so a repeated call does no harm. While an
// answer runs, both pills are disabled and the stop shortcut is live.
void ChatView::syncControls() {
    const bool answering = conversation_ && conversation_->isAnswering();
    const bool empty = !conversation_ || conversation_->exchanges().empty();
    chats_->setVisible(conversation_ && !conversation_->recent().empty());
    chats_->setEnabled(!answering);
    newChat_->setEnabled(!empty && !answering);
    composer_->setAnswering(answering);
    stopShortcut_->setEnabled(answering);
    rebuildHistoryMenu();
}

void ChatView::rebuildHistoryMenu() {
    history_->clear();
    if (!conversation_) return;
    const QUuid open = conversation_->conversationID();
    for (const ::chat::ChatConversationSummary& summary : conversation_->recent()) {
        const QString symbol = summary.id == open ? QStringLiteral("checkmark") : QStringLiteral("bubble.left");
        QAction* item = history_->addAction(chatMenuIcon(symbol, palette::text), ui::common::actionText(summary.title));
        item->setProperty("symbol", symbol);
        // The id is copied into the handler, and the conversation is checked again at the click
        // because the menu can outlive it.
        connect(item, &QAction::triggered, this, [this, id = summary.id] {
            if (!conversation_) return;
            conversation_->open(id);
            focusComposer();
        });
    }
    history_->addSeparator();
    QAction* remove = history_->addAction(chatMenuIcon(QStringLiteral("xmark"), palette::error), deleteLabel());
    remove->setEnabled(!conversation_->exchanges().empty());
    // The id is read when the action fires, so it is the conversation open at that moment that
    // gets deleted.
    connect(remove, &QAction::triggered, this, [this] {
        if (conversation_) conversation_->deleteConversation(conversation_->conversationID());
    });
}

void ChatView::startNewChat() {
    if (!conversation_) return;
    conversation_->startNew();
    composer_->setDraft(QString());
    focusComposer();
}

void ChatView::focusComposer() { composer_->field()->setFocus(Qt::OtherFocusReason); }

void ChatView::scrollToEnd() {
    QScrollBar* bar = scroll_->verticalScrollBar();
    probe_->adopt(false);
    setScrolledUp(false);
    // Set before the band is reported, so the column builds its deferred exchanges from the end
    // upwards and the range handler follows the maximum as they grow.
    atEnd_ = true;
    bar->setValue(bar->maximum());
    // Called outright because setValue() emits nothing when the bar already stands at its maximum.
    updateVisibleBand();
    // Once more after the layout has caught up.
    QTimer::singleShot(0, this, [this] {
        QScrollBar* b = scroll_->verticalScrollBar();
        b->setValue(b->maximum());
    });
}

void ChatView::updateVisibleBand() {
    // The viewport's top edge in column coordinates. The content's top margin of 18 makes this -18
    // when unscrolled; scrolled by 500 it is 482, and a viewport 600 high gives the band 482 to
    // 1082.
    const int top = column_->mapFrom(scroll_->viewport(), QPoint(0, 0)).y();
    // The column ignores a band equal to the last one, which ends the loop of building, range
    // change and new report.
    column_->setVisibleBand(top, top + scroll_->viewport()->height(), atEnd_);
    keepPlaceAfterGrowth();
}

// Taking the growth resets it in the column, so it is added up here until the bar can move that
// far. With value 400, maximum 1000 and growth 700, the target 1100 is out of reach and the 700
// wait; once the range reaches 1700, the rangeChanged handler calls again and the bar goes to
// 1100.
void ChatView::keepPlaceAfterGrowth() {
    pendingGrowth_ += column_->takeGrowthAbove();
    // At the end the view follows the maximum, so there is no place to keep.
    if (atEnd_) pendingGrowth_ = 0;
    if (pendingGrowth_ == 0) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The range catches up with the column's new height on a later turn.
    const int target = bar->value() + pendingGrowth_;
    if (target > bar->maximum()) return;
    // Reset before the bar moves: setValue() emits valueChanged, which comes back here through
    // updateVisibleBand() and would otherwise add the same growth twice.
    pendingGrowth_ = 0;
    bar->setValue(target);
}

void ChatView::setScrolledUp(bool away) {
    scrolledUp_ = away;
    jump_->setShown(away);
}

void ChatView::placeJumpButton() {
    const QSize size = jump_->sizeHint();
    const QRect area = scroll_->geometry();
    jump_->setGeometry(area.center().x() - size.width() / 2,
                       area.bottom() - 14 - ChatJumpButton::kDiameter - ChatJumpButton::kShadowRoom, size.width(),
                       size.height());
    // scroll_ became a child of the view after jump_ and so stacks above it; without raising, the
    // transcript would cover the button.
    jump_->raise();
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ui::common::color(palette::background));
}

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeJumpButton();
    updateVisibleBand();
}

// Each time the page is shown it starts at the latest exchange with the composer focused, wherever
// it was scrolled before.
void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeJumpButton();
    focusComposer();
    scrollToEnd();
}

void ChatView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        retintLabels(this);
        // A repaint is enough for the background, as paintEvent() looks its colour up on every
        // call.
        update();
    }
}

}  // namespace ui::chat

#include "moc_ChatView.cpp"  // meta-object code, compiled with this file
