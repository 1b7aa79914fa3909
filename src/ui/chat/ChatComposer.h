#pragma once
// The input strip under the chat transcript: a divider, then one rounded row
// with a sparkle, the question field (1 to 5 lines, scrolling beyond) and the
// trailing control, which is Send while idle and Stop while an answer runs.
// Return sends; Shift+Return breaks the line.
#include <QPlainTextEdit>
#include <QWidget>

namespace ui::chat {

class ChatSendButton;
class ChatTextButton;

class ChatComposerField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5;
    explicit ChatComposerField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The lines the text takes at the field's width, wrapped ones included.
    int lineCount() const;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ChatComposer final : public QWidget {
    Q_OBJECT
public:
    static QString placeholder() { return QStringLiteral("Ask about your meetings\u2026"); }
    explicit ChatComposer(QWidget* parent = nullptr);

    QString draft() const;
    void setDraft(const QString& text);
    void setAnswering(bool answering);
    ChatComposerField* field() const { return field_; }
    ChatSendButton* sendButton() const { return send_; }
    ChatTextButton* stopButton() const { return stop_; }

Q_SIGNALS:
    void sendRequested();
    void stopRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshSend();
    void fitField();

    QWidget* row_;
    ChatComposerField* field_;
    ChatSendButton* send_;
    ChatTextButton* stop_;
};

}  // namespace ui::chat
