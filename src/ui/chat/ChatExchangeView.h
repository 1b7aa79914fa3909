#pragma once
// One exchange of the chat transcript: the question, then the answer with its
// quotes as rows (or the failure, or the waiting row), and under the newest
// answer the copy, diagnostics and retry actions. It follows its exchange in
// place: a streamed piece changes only the answer's prose. Until the
// transcript builds it, it holds only its exchange and an estimated height.
#include "chat/ChatAnswerLayout.h"
#include "chat/ChatExchange.h"
#include "ui/chat/ChatDeferredPart.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace ui::common {
class NoteBodyView;
}

namespace ui::chat {

class ChatTextButton;

// What an exchange's controls call; all of it goes to the conversation, the
// clipboard or the window.
struct ChatExchangeActions {
    std::function<void(const QString& sessionID)> openSession;
    std::function<void()> rerunLast;
};

// A quoted line with its meeting's title; the whole row opens the meeting
// when the quote is linked to one.
class ChatCitationRow final : public QAbstractButton {
    Q_OBJECT
public:
    static QString openTooltip() { return QStringLiteral("Open this meeting"); }
    static QString goneTooltip() { return QStringLiteral("This quote\u2019s meeting is no longer here"); }

    ChatCitationRow(const ::chat::ChatCitation& citation, std::function<void(const QString&)> openSession,
                    QWidget* parent = nullptr);
    bool linked() const { return citation_.sessionID.has_value(); }
    QString quoteLine() const;
    QString titleLine() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ::chat::ChatCitation citation_;
    QLabel* quote_;
    QLabel* title_;
};

class ChatExchangeView final : public QWidget, public ChatDeferredPart {
    Q_OBJECT
public:
    static QString stoppedNote() { return QStringLiteral("Stopped \u2014 this answer is incomplete."); }
    static QString diagnosticsTooltip() {
        return QStringLiteral("What this answer was built from \u2014 paste it into a bug report");
    }
    // "Read <title>", or "Read <n> meetings: <titles>".
    static QString consultedLine(const std::vector<::chat::ChatCorpus::Entry>& consulted);

    ChatExchangeView(ChatExchangeActions actions, QWidget* parent = nullptr);

    // Shows `exchange`; `isLast` gives it the actions, `answering` disables
    // them. True when what it shows may now take another height.
    bool present(const ::chat::ChatExchange& exchange, bool isLast, bool answering);
    const ::chat::ChatExchange& exchange() const { return exchange_; }

    bool isBuilt() const override { return question_ != nullptr; }
    void build() override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // About as tall as the built exchange will be, from its texts' lengths.
    int estimatedHeight(int width) const;

    // For tests and the screenshots: what is on show (none before it is built).
    QLabel* question() const { return question_; }
    QWidget* answerBlock() const { return answer_; }
    QList<ChatCitationRow*> citationRows() const;
    QList<ui::common::NoteBodyView*> proseViews() const;
    // The action buttons by label, none when not shown.
    QAbstractButton* action(const QString& label) const;
    QLabel* failureLabel() const { return failure_; }
    QLabel* waitingLabel() const { return waiting_; }
    QLabel* stoppedLabel() const { return stopped_; }
    QLabel* consultedLabel() const { return consulted_; }

private:
    void rebuildBody();
    void fillAnswer();
    void updateProse();
    QWidget* makeActions(bool copy, bool retry, bool diagnostics);

    ChatExchangeActions actions_;
    ::chat::ChatExchange exchange_;
    bool isLast_ = false;
    bool answering_ = false;
    std::vector<::chat::ChatAnswerLayout::Segment> segments_;

    QVBoxLayout* column_;
    QLabel* question_ = nullptr;  // with the rest, when built
    QWidget* body_ = nullptr;     // what follows the question; rebuilt when its kind changes
    QWidget* answer_ = nullptr;
    QVBoxLayout* answerColumn_ = nullptr;
    QLabel* failure_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* stopped_ = nullptr;
    QLabel* consulted_ = nullptr;
    QWidget* actionsRow_ = nullptr;
};

}  // namespace ui::chat
