#pragma once
// The chat screen: questions asked across all meetings, the answers as they
// stream in with their quotes as rows that open the meeting, and the composer.
// It changes nothing itself: every action is one call into the conversation,
// a clipboard write, or `openSession`. Exchanges are widgets, one per
// exchange, updated in place; a streamed piece touches only the last one.
// An exchange is built when it comes within a screen of the visible part of
// the transcript, so a long conversation opens at the cost of its end.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace chat {
class ChatConversation;
}
namespace ui::common {
class ScrollTailProbe;
}

namespace ui::chat {

class ChatComposer;
class ChatExchangeView;
class ChatJumpButton;
class ChatPill;
class ChatTranscriptColumn;

class ChatView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 720;
    static constexpr int kTailThreshold = 24;
    static QStringList suggestions();
    static QString newChatTooltip() {
        return QStringLiteral("Put this conversation away and start a new one \u2014 nothing is deleted");
    }
    static QString deleteLabel() { return QStringLiteral("Delete this conversation"); }

    ChatView(::chat::ChatConversation* conversation, std::function<void(const QString&)> openSession,
             QWidget* parent = nullptr);
    ~ChatView() override;

    // The widget the host puts at the right end of its toolbar; the view
    // deletes it with itself.
    QWidget* toolbarPills() const { return pills_; }

    QString draft() const;
    bool composerFocused() const;
    bool scrolledUp() const { return scrolledUp_; }

    // Hands the draft to the conversation: blank or while answering, nothing
    // happens and the draft stays.
    void send();
    void scrollToEnd();

    // The parts, for tests and the screenshots.
    ChatPill* chatsPill() const { return chats_; }
    ChatPill* newChatPill() const { return newChat_; }
    QMenu* historyMenu() const { return history_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* bottomSpacer() const { return bottom_; }
    const std::vector<ChatExchangeView*>& exchangeViews() const { return views_; }
    ChatJumpButton* jumpButton() const { return jump_; }
    ChatComposer* composer() const { return composer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeEmptyState();
    void syncExchanges();
    void syncControls();
    void rebuildHistoryMenu();
    void setScrolledUp(bool away);
    // Tells the column what is on screen, then keeps it there while
    // exchanges built above it grow.
    void updateVisibleBand();
    void keepPlaceAfterGrowth();
    void placeJumpButton();
    void focusComposer();
    void startNewChat();

    QPointer<::chat::ChatConversation> conversation_;
    std::function<void(const QString&)> openSession_;
    bool scrolledUp_ = false;
    bool atEnd_ = true;      // the view was at the transcript's end at its last scroll
    int pendingGrowth_ = 0;  // growth above the screen not yet scrolled past

    QPointer<QWidget> pills_;
    ChatPill* chats_;
    ChatPill* newChat_;
    QMenu* history_;

    QScrollArea* scroll_;
    ChatTranscriptColumn* column_;
    QWidget* empty_;
    QWidget* bottom_;
    std::vector<ChatExchangeView*> views_;
    ChatJumpButton* jump_;
    ui::common::ScrollTailProbe* probe_;
    ChatComposer* composer_;
    QShortcut* stopShortcut_;
};

}  // namespace ui::chat
