/*
 * Keeps the prompts in a stack and mirrors them into a frameless card window. Presenting,
 * withdrawing and answering change the stack, whose change signal is queued to render(); that
 * makes the window on first need, hands it the cards and sizes it. Clicks come back through
 * answer(), and a card that finished leaving makes the window shrink or hide. A second path starts
 * at the session watcher, which hides the window on a lock and draws again once the panel can be
 * seen.
 */
#include "ui/shell/NotificationPanel.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "platform/audio/Chime.h"
#include "ui/shell/PromptCardColumn.h"
#include "ui/shell/SessionVisibility.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>

namespace ui::shell {

bool compositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* c = x11->connection();
    static const char kSelection[] = "_NET_WM_CM_S0";
    // By convention a compositor owns the selection _NET_WM_CM_S0 for screen 0. The length leaves
    // out the closing zero byte, and the 0 before it lets the server create a missing atom, so an
    // absent compositor shows up below as a selection without an owner.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof(kSelection) - 1, kSelection), nullptr);
    if (!atom) return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    // xcb replies are allocated with malloc and belong to the caller; free accepts the null of a
    // failed request.
    std::free(owner);
    std::free(atom);
    return running;
}

NotificationPanel::NotificationPanel() : NotificationPanel(Options{}) {}

NotificationPanel::NotificationPanel(Options options, QObject* parent)
    : QObject(parent),
      drawsOnScreen_(options.drawsOnScreen),
      clock_(options.clock ? *options.clock : core::Clock::system()),
      chime_(std::move(options.chime)),
      translucent_(options.translucent ? *options.translucent : compositorRunning()),
      session_(new SessionVisibility(options.systemBus ? *options.systemBus : QDBusConnection::systemBus(),
                                     options.sessionBus ? *options.sessionBus : QDBusConnection::sessionBus(), this)) {
    // Made now, so the first card's chime finds its stream ready.
    if (!chime_ && drawsOnScreen_) {
        ownChime_ = std::make_unique<platform::audio::Chime>();
        // The lambda holds a bare pointer. ownChime_ is declared before chime_, so it is destroyed
        // after it.
        chime_ = [chime = ownChime_.get()] { chime->play(); };
    }
    session_->setOffscreenCounts(options.offscreenCounts);
    // The starting state is only recorded, so onBecameVisible waits for a real change from hidden
    // to visible.
    wasVisible_ = visibility().canDraw();
    connect(session_, &SessionVisibility::mayHaveChanged, this, &NotificationPanel::visibilityMayHaveChanged);
    // Drawn once the change that caused it has finished.
    connect(&stack_, &app::PanelStack::cardsChanged, this, &NotificationPanel::render, Qt::QueuedConnection);
}

NotificationPanel::~NotificationPanel() { delete column_.data(); }

app::PanelVisibility NotificationPanel::visibility() const { return session_->current(); }

QWidget* NotificationPanel::window() const { return column_.data(); }

void NotificationPanel::present(const app::PanelNotification& notification) {
    // Asked before the upsert, after which the id would be known either way; an update of a prompt
    // already held stays silent.
    const bool isNew = !stack_.contains(notification.id);
    stack_.upsert(notification);
    if (isNew && drawsOnScreen_ && chime_) chime_();
}

void NotificationPanel::withdraw(const QString& id) { stack_.remove(id); }

void NotificationPanel::answer(const app::PanelNotification& notification, app::PanelNotification::Answer a) {
    // The drawing this causes is queued, so the clicked card still exists while onAnswer runs.
    stack_.remove(notification.id);
    if (onAnswer) onAnswer(notification, a);
}

QRect NotificationPanel::frameFor(int height) {
    const int width = PromptCardColumn::kWidth;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {0, 0, width, height};
    const QRect area = screen->availableGeometry();
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. A free area of 1920
    // by 1040 at the origin and a height of 200 give x = 1920 - 320 - 16 = 1584 and y = 1040 - 16
    // - 200 = 824. The bottom edge is fixed, so a taller column grows upwards.
    return {area.right() + 1 - width - kMargin, area.bottom() + 1 - kMargin - height, width, height};
}

void NotificationPanel::makeWindow() {
    auto* column = new PromptCardColumn(
        [this](const app::PanelNotification& n, app::PanelNotification::Answer a) { answer(n, a); }, clock_,
        translucent_);
    // Stands for a non-activating panel above other windows: a tool window is
    // listed in no task bar, and never taking focus lets the first click act.
    column->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus);
    column->setAttribute(Qt::WA_ShowWithoutActivating);
    column->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    column->setFocusPolicy(Qt::NoFocus);
    column->setWindowTitle(QStringLiteral("Quillmere prompts"));
    // A card that finished leaving: the window closes up, and goes when nothing is left.
    connect(column, &PromptCardColumn::cardLeft, this, [this] {
        if (!column_) return;
        if (column_->cards().isEmpty() && !column_->isSettling()) {
            column_->hide();
            return;
        }
        column_->setGeometry(frameFor(column_->sizeHint().height()));
    });
    column_ = column;
}

void NotificationPanel::render() {
    if (!drawsOnScreen_) return;
    const std::vector<app::PanelNotification>& cards = stack_.cards();
    if (cards.empty()) {
        // The last cards leave first; the window goes when they are gone.
        if (column_) {
            column_->setCards(cards);
            // Cards sliding out keep the window up until cardLeft; a locked screen does not wait
            // for them.
            if (!column_->isSettling() || visibility().screenLocked) column_->hide();
        }
        return;
    }
    if (!column_) makeWindow();
    column_->setCards(cards);
    // Comes after setCards, because the size hint counts the cards the column now holds, leaving
    // ones included.
    column_->setGeometry(frameFor(column_->sizeHint().height()));
    // Meeting titles stay off a locked screen; the cards come back on unlock.
    if (visibility().screenLocked) {
        column_->hide();
        return;
    }
    column_->show();
    column_->raise();
}

void NotificationPanel::visibilityMayHaveChanged() {
    const bool canDraw = visibility().canDraw();
    if (canDraw && !wasVisible_) {
        // Set before the callback, so a nested call does not announce the same change twice.
        wasVisible_ = true;
        core::Log::notify().emit(QStringLiteral("panel can draw again — re-presenting anything that fell back"));
        if (onBecameVisible) onBecameVisible();
        render();
        return;
    }
    wasVisible_ = canDraw;
    if (column_ && visibility().screenLocked) column_->hide();
}

}  // namespace ui::shell

#include "moc_NotificationPanel.cpp"  // meta-object code, compiled with this file
