/*
 * Lays out and runs the chat input row: a text field that grows with its content, and a send or
 * stop button beside it. The field is the only store of the draft. Text changes update the send
 * button, while changes in the laid-out size update the field's height. User actions leave as
 * sendRequested and stopRequested; nothing here sends or clears the draft, so the owner responds
 * through setDraft() and setAnswering().
 */
#include "ui/chat/ChatComposer.h"

#include "ui/chat/ChatControls.h"
#include "ui/common/Artwork.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtMath>

namespace ui::chat {

namespace palette = core::theme::palette;

namespace {

// The sparkle before the field, drawn in the accent colour.
class ChatSparkle final : public QWidget {
public:
    ChatSparkle() { setFixedSize(13, 13); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::common::Artwork::paint(p, rect(), QStringLiteral("sparkles"), ui::common::color(palette::accent));
    }
};

// The rounded row the field sits in: `surface`, radius 9, a 1 px border inside.
class ChatComposerRow final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ui::common::color(palette::border), 1));
        p.setBrush(ui::common::color(palette::surface));
        // A 1 px pen is centred on its path, so moving the path in by half a pixel keeps the
        // border within the widget and on whole pixels.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
};

}  // namespace

ChatComposerField::ChatComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(ui::common::uiFont(13.5));
    setPlaceholderText(ChatComposer::placeholder());
    setAccessibleName(ChatComposer::placeholder());
    // Tab moves on to the next control instead of typing a tab character.
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // sizeHint() adds no document margin, so its height is right only while this stays 0.
    document()->setDocumentMargin(0);
    QPalette pal = palette();
    // The field paints no background, letting the row's rounded surface show through.
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ui::common::color(palette::text));
    pal.setColor(QPalette::PlaceholderText, ui::common::color(palette::mutedText));
    setPalette(pal);
    viewport()->setAutoFillBackground(false);
}

// Counts lines as wrapped, not just typed line breaks, so one long paragraph also makes the field
// grow; an empty field counts as one line.
int ChatComposerField::lineCount() const {
    // The plain text layout measures its height in lines.
    return std::max(1, int(document()->documentLayout()->documentSize().height()));
}

QSize ChatComposerField::sizeHint() const {
    // Past kMaxLines the height stops growing and the field scrolls.
    const int lines = std::clamp(lineCount(), 1, kMaxLines);
    // The laid-out line's own height, which can exceed the font's line spacing.
    int lineHeight = fontMetrics().lineSpacing();
    const QTextBlock first = document()->firstBlock();
    // The lineCount() test also prevents a division by zero for a block not yet laid out. A first
    // block 40 high in 2 lines gives 20, which wins over a line spacing of 18.
    if (first.isValid() && first.lineCount() > 0)
        lineHeight = std::max(lineHeight, qCeil(blockBoundingRect(first).height() / first.lineCount()));
    const QMargins m = contentsMargins();
    // Three lines of 18 with no margins give 18 * 3 + 2 = 56.
    return {200, lineHeight * lines + m.top() + m.bottom() + 2};
}

void ChatComposerField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Only Shift is tested, so Enter with Ctrl or from the keypad submits as well. The key is
    // consumed and adds no line break.
    if (enter && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        return;
    }
    if (enter) {
        // Inserted here as a line feed, replacing any selection, instead of being left to the base
        // class's own Shift+Enter handling.
        insertPlainText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

ChatComposer::ChatComposer(QWidget* parent)
    : QWidget(parent),
      row_(new ChatComposerRow),
      field_(new ChatComposerField),
      send_(new ChatSendButton),
      stop_(new ChatTextButton(QStringLiteral("Stop"), palette::mutedText, 12.5)) {
    auto* outer = new QVBoxLayout(this);
    // The divider is painted; the row sits 20/12 inside, at most 720 wide.
    outer->setContentsMargins(20, 12 + 1, 20, 12);
    outer->setSpacing(0);
    row_->setMaximumWidth(720);
    row_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Centred: the row takes the width up to its limit, the stretches the rest.
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    // The large stretch factor gives the row nearly all the width until its maximum. At 1000 px
    // wide, 960 remain inside the margins: the row takes 720 and each side 120.
    centre->addWidget(row_, 1000);
    centre->addStretch(1);
    outer->addLayout(centre);

    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    row->addWidget(new ChatSparkle, 0, Qt::AlignVCenter);
    row->addWidget(field_, 1, Qt::AlignVCenter);
    row->addWidget(send_, 0, Qt::AlignVCenter);
    row->addWidget(stop_, 0, Qt::AlignVCenter);

    ui::common::setTooltip(send_, QStringLiteral("Ask"), std::nullopt, ui::common::TooltipEdge::top);
    send_->setAccessibleName(QStringLiteral("Ask"));
    ui::common::setTooltip(stop_, QStringLiteral("Stop waiting for this answer"), QStringLiteral("Esc"),
                           ui::common::TooltipEdge::top);
    stop_->hide();

    connect(field_, &QPlainTextEdit::textChanged, this, &ChatComposer::refreshSend);
    // Resizing can rewrap the text without changing it, so the height follows the layout's size
    // and not textChanged.
    connect(field_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ChatComposer::fitField);
    // Return does not pass through send_, so its enabled state does not hold this signal back: it
    // can arrive with a blank draft or while an answer is awaited.
    connect(field_, &ChatComposerField::submitted, this, &ChatComposer::sendRequested);
    connect(send_, &QAbstractButton::clicked, this, &ChatComposer::sendRequested);
    connect(stop_, &QAbstractButton::clicked, this, &ChatComposer::stopRequested);
    // No signal has fired yet for the empty field, so the button state and height are set once by
    // hand.
    refreshSend();
    fitField();
}

QString ChatComposer::draft() const { return field_->toPlainText(); }

void ChatComposer::setDraft(const QString& text) {
    // setPlainText() resets the caret and the undo history, so writing back the text already there
    // must change nothing.
    if (field_->toPlainText() != text) field_->setPlainText(text);
}

void ChatComposer::setAnswering(bool answering) {
    send_->setVisible(!answering);
    stop_->setVisible(answering);
}

void ChatComposer::refreshSend() {
    // A draft of only spaces or line breaks counts as empty and leaves the button disabled.
    send_->setEnabled(!draft().trimmed().isEmpty());
    send_->update();
}

void ChatComposer::fitField() {
    field_->updateGeometry();
    // The height is pinned to the hint, so it must be set again whenever the line count changes.
    field_->setFixedHeight(field_->sizeHint().height());
}

void ChatComposer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), ui::common::color(palette::divider));
}

}  // namespace ui::chat

#include "moc_ChatComposer.cpp"  // meta-object code, compiled with this file
