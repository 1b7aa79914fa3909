/*
 * Shows one question with its answer, failure or waiting row, and changes as little as possible
 * while an answer streams in. Until build() runs, present() only stores the exchange and the
 * height is a guess from text lengths. After that, present() compares the new exchange with the
 * stored one: a change of shape, or of the actions, throws the body away and rebuilds it, while
 * mere text changes go into the existing widgets. The answer is cut into segments, with one widget
 * per segment in the same order, and updateProse relies on that match to touch only the prose that
 * changed.
 */
#include "ui/chat/ChatExchangeView.h"

#include "ui/chat/ChatControls.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/common/NoteBodyView.h"
#include "ui/common/Tooltip.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui::chat {

namespace palette = core::theme::palette;

namespace {

// Returns a label without a parent; the layout it is added to hands it to a widget, which then
// owns it.
QLabel* chatExchangeLabel(const QString& text, qreal pixelSize, QFont::Weight weight,
                          const core::theme::DynamicColor& token, bool selectable) {
    auto* label = new QLabel(text);
    // Questions and quotes may contain markup characters, which must appear as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ui::common::uiFont(pixelSize, weight));
    tintLabel(label, token);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// The plain text on the clipboard, put there after clearing it.
void copyChatText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

// Prose hangs its headings' marks left of its text column; everything else in
// an exchange starts where that column does.
int chatTextIndent() {
    // Measured once, on the first call, from a temporary view. That creates a widget, so the
    // application object must already exist.
    static const int indent = int(std::lround(ui::common::NoteBodyView().gutter()));
    return indent;
}

enum class ChatBodyKind { waiting, answer, failure };

ChatBodyKind chatBodyKind(const ::chat::ChatExchange& e) {
    // Failure is tested first: an exchange with both a partial answer and a failure shows the
    // failure.
    if (e.failure) return ChatBodyKind::failure;
    if (e.answer) return ChatBodyKind::answer;
    return ChatBodyKind::waiting;
}

// Everything but the streamed text and the progress: when it is unchanged,
// the exchange updates in place.
bool sameChatShape(const ::chat::ChatExchange& a, const ::chat::ChatExchange& b) {
    // Diagnostics count only by presence, because that decides whether the button exists; its
    // handler reads the current report when clicked. The question is left out too, since present()
    // updates it separately.
    return a.id == b.id && chatBodyKind(a) == chatBodyKind(b) && a.failure == b.failure &&
           a.stoppedEarly == b.stoppedEarly && a.citations == b.citations && a.consulted == b.consulted &&
           a.diagnostics.has_value() == b.diagnostics.has_value();
}

}  // namespace

// ---- citation row

ChatCitationRow::ChatCitationRow(const ::chat::ChatCitation& citation, std::function<void(const QString&)> openSession,
                                 QWidget* parent)
    : QAbstractButton(parent),
      citation_(citation) {
    quote_ = chatExchangeLabel(quoteLine(), 13.5, QFont::Normal, palette::text, false);
    title_ =
        chatExchangeLabel(titleLine(), 11.5, QFont::Medium, linked() ? palette::accent : palette::mutedText, false);
    // Otherwise the labels, which cover most of the row, could take the mouse events the button
    // needs for its click.
    for (QLabel* l : {quote_, title_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    // 2 px bar, then the 10 px padding.
    column->setContentsMargins(2 + 10, 6, 10, 6);
    column->setSpacing(2);
    column->addWidget(quote_);
    column->addWidget(title_);
    const QString tip = linked() ? openTooltip() : goneTooltip();
    ui::common::setTooltip(this, tip);
    setAccessibleName(tip);
    setAccessibleDescription(quoteLine());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The indent is a margin of the widget, not of the layout, so paintEvent can draw the card in
    // contentsRect() and it starts at the text column.
    setContentsMargins(chatTextIndent(), 0, 0, 0);
    if (linked()) setCursor(Qt::PointingHandCursor);
    // A row without a session, or without a callback, ignores the click. The session ID comes from
    // the row's own copy of the citation.
    connect(this, &QAbstractButton::clicked, this, [this, open = std::move(openSession)] {
        if (citation_.sessionID && open) open(*citation_.sessionID);
    });
}

QString ChatCitationRow::quoteLine() const {
    QString line;
    if (!citation_.speaker.isEmpty()) line = citation_.speaker + QStringLiteral(": ");
    // With speaker "Ann" and quote "Yes" the line is Ann: “Yes”; without a speaker it is only the
    // quoted text.
    return line + QChar(0x201C) + citation_.quote + QChar(0x201D);
}

QString ChatCitationRow::titleLine() const { return citation_.title.value_or(QString()); }

QSize ChatCitationRow::sizeHint() const { return layout()->sizeHint(); }
QSize ChatCitationRow::minimumSizeHint() const { return layout()->minimumSize(); }
// The total variant takes off the widget's own margins before wrapping, so the indent counts
// towards the height.
int ChatCitationRow::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void ChatCitationRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = contentsRect();
    p.setPen(Qt::NoPen);
    p.setBrush(ui::common::color(palette::surface));
    p.drawRoundedRect(r, 8, 8);
    p.setBrush(linked() ? ui::common::color(palette::accent, 0.5) : ui::common::color(palette::border));
    // Drawn after the card, the bar covers its rounded left corners and leaves that edge straight.
    p.drawRect(QRectF(r.left(), r.top(), 2, r.height()));
    if (hasFocus()) ui::common::paintFocusRing(p, r.adjusted(0.5, 0.5, -0.5, -0.5), 8);
}

// ---- exchange

QString ChatExchangeView::consultedLine(const std::vector<::chat::ChatCorpus::Entry>& consulted) {
    QStringList titles;
    for (const auto& e : consulted) titles << e.title;
    // Two entries A and B give "Read 2 meetings: A, B". The titles are appended after arg() has
    // run, so a "%1" inside a title stays as it is. rebuildBody calls this only with at least one
    // entry.
    if (consulted.size() == 1) return QStringLiteral("Read ") + titles[0];
    return QStringLiteral("Read %1 meetings: ").arg(consulted.size()) + titles.join(QStringLiteral(", "));
}

ChatExchangeView::ChatExchangeView(ChatExchangeActions actions, QWidget* parent)
    : QWidget(parent),
      actions_(std::move(actions)),
      column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
}

// Does nothing the second time. It shows the exchange last given to present(), so that call should
// come first.
void ChatExchangeView::build() {
    if (isBuilt()) return;
    question_ = chatExchangeLabel(exchange_.question, 15, QFont::DemiBold, palette::text, true);
    question_->setContentsMargins(chatTextIndent(), 0, 0, 0);
    column_->addWidget(question_);
    if (isVisible()) question_->show();
    rebuildBody();
}

// Before the build the column is empty and would report no height for width, so the estimate would
// not be asked for.
bool ChatExchangeView::hasHeightForWidth() const { return !isBuilt() || QWidget::hasHeightForWidth(); }

int ChatExchangeView::heightForWidth(int width) const {
    return isBuilt() ? QWidget::heightForWidth(width) : estimatedHeight(width);
}

int ChatExchangeView::estimatedHeight(int width) const {
    // About seven pixels a character and twenty a line at the exchange's sizes.
    const qsizetype perLine = std::max(1, (width - chatTextIndent()) / 7);
    // With 700 px beside the indent a line holds 100 characters, so a paragraph of 250 counts as 1
    // + 250 / 100 = 3 lines. An empty paragraph still counts as one. The minimum of 1 above avoids
    // a division by zero in a very narrow view.
    const auto lines = [perLine](const QString& text) {
        qsizetype n = 0;
        for (const QStringView line : QStringView(text).split(u'\n')) n += 1 + line.size() / perLine;
        // The cap keeps the pixel sums within int: 20 times 100000 is 2 million.
        return int(std::min<qsizetype>(n, 100000));
    };
    // The 10 is the column's spacing below the question. A three-line question that is still
    // waiting comes to 60 + 10 + 18 = 88.
    int height = 20 * lines(exchange_.question) + 10;
    // A quote's line is already counted at 20 in the answer's text, and the 30 per citation brings
    // it up to a row's height.
    if (exchange_.answer) {
        // Quoted lines become rows of their own, about fifty pixels each.
        height += 20 * lines(*exchange_.answer) + 30 * int(exchange_.citations.size()) + 8 + 18;
    } else if (exchange_.failure) {
        height += 18 * lines(*exchange_.failure);
    } else {
        height += 18;
    }
    return height;
}

bool ChatExchangeView::present(const ::chat::ChatExchange& exchange, bool isLast, bool answering) {
    // Nothing to update yet, but the estimate depends on the exchange, so the result still tells
    // whether anything differs.
    if (!isBuilt()) {
        const bool changed = exchange != exchange_ || isLast != isLast_ || answering != answering_;
        exchange_ = exchange;
        isLast_ = isLast;
        answering_ = answering;
        return changed;
    }
    // Only the last exchange has actions, so only there does an answer in flight change anything.
    const bool sameActions = isLast == isLast_ && (!isLast || answering == answering_);
    // This must be decided before exchange_ is replaced, as it compares the old exchange with the
    // new one.
    const bool inPlace = body_ && sameActions && sameChatShape(exchange_, exchange);
    // The members are replaced before any update below, because rebuildBody, updateProse and
    // makeActions read them rather than the arguments. The old value is kept to see whether the
    // answer changed.
    const ::chat::ChatExchange before = std::exchange(exchange_, exchange);
    isLast_ = isLast;
    answering_ = answering;
    bool changed = false;
    if (question_->text() != exchange.question) {
        question_->setText(exchange.question);
        changed = true;
    }
    if (!inPlace) {
        rebuildBody();
        // A rebuild reports a change without measuring, even if the new body turns out equally
        // tall.
        return true;
    }
    if (waiting_ && waiting_->text() != exchange.waitingMessage()) {
        waiting_->setText(exchange.waitingMessage());
        changed = true;
    }
    if (answer_ && before.answer != exchange.answer) {
        updateProse();
        changed = true;
    }
    return changed;
}

void ChatExchangeView::rebuildBody() {
    // Deleting the body deletes everything inside it at once. The question lives outside and
    // survives, so text selected there is not lost to a rebuild.
    if (body_) {
        column_->removeWidget(body_);
        delete body_;
    }
    // These all pointed into the deleted body. Clearing them lets the accessors return null for
    // whatever the new body does not contain.
    answer_ = nullptr;
    answerColumn_ = nullptr;
    failure_ = waiting_ = stopped_ = consulted_ = nullptr;
    actionsRow_ = nullptr;
    segments_.clear();

    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    const int indent = chatTextIndent();
    column->setSpacing(8);
    switch (chatBodyKind(exchange_)) {
    case ChatBodyKind::failure: {
        failure_ = chatExchangeLabel(*exchange_.failure, 13, QFont::Normal, palette::error, true);
        failure_->setContentsMargins(indent, 0, 0, 0);
        column->addWidget(failure_);
        if (isLast_) {
            // A failure offers only Retry, and only on the last exchange.
            QWidget* actions = makeActions(false, true, false);
            actions->setContentsMargins(indent, 0, 0, 0);
            column->addWidget(actions, 0, Qt::AlignLeft);
        }
        break;
    }
    case ChatBodyKind::waiting: {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(indent, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new ui::common::BusyIndicator(14));
        waiting_ = chatExchangeLabel(exchange_.waitingMessage(), 13, QFont::Normal, palette::mutedText, false);
        row->addWidget(waiting_, 1);
        // The indicator and the label have no parent until this call, which hands them to body_.
        // The footer below works the same way.
        column->addLayout(row);
        break;
    }
    case ChatBodyKind::answer: {
        answer_ = new QWidget;
        answerColumn_ = new QVBoxLayout(answer_);
        answerColumn_->setContentsMargins(0, 0, 0, 0);
        answerColumn_->setSpacing(8);
        column->addWidget(answer_);
        // answer_ and answerColumn_ must be set first, as fillAnswer works on them.
        fillAnswer();
        if (exchange_.stoppedEarly) {
            stopped_ = chatExchangeLabel(stoppedNote(), 11.5, QFont::Normal, palette::mutedText, false);
            stopped_->setContentsMargins(indent, 0, 0, 0);
            column->addWidget(stopped_);
        }
        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(indent, 0, 0, 0);
        footer->setSpacing(12);
        if (!exchange_.consulted.empty()) {
            consulted_ =
                chatExchangeLabel(consultedLine(exchange_.consulted), 11.5, QFont::Normal, palette::mutedText, false);
            footer->addWidget(consulted_, 1);
        } else {
            // With no consulted line to take the spare width, the stretch keeps the actions at the
            // right edge.
            footer->addStretch(1);
        }
        // An answer stopped early gets Retry, a complete one Regenerate.
        if (isLast_) footer->addWidget(makeActions(true, exchange_.stoppedEarly, exchange_.diagnostics.has_value()));
        column->addLayout(footer);
        break;
    }
    }
    column_->addWidget(body_);
    // Shown now, not on the layout's queued show, so the exchange's height
    // is whole when the transcript measures it.
    if (isVisible()) body_->show();
}

void ChatExchangeView::fillAnswer() {
    // takeAt gives up the layout item but not its widget, so both are deleted here, the widget
    // first because the item leads to it.
    while (QLayoutItem* item = answerColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Segment i gets the widget at layout index i. Adding any other item to this column would
    // break updateProse.
    segments_ = ::chat::ChatAnswerLayout::segments(exchange_.answer.value_or(QString()), exchange_.citations);
    for (const auto& segment : segments_) {
        QWidget* part = nullptr;
        if (segment.kind == ::chat::ChatAnswerLayout::Segment::Kind::prose) {
            auto* prose = new ui::common::NoteBodyView;
            prose->setZoom(1.0);
            prose->setText(segment.prose);
            part = prose;
        } else {
            part = new ChatCitationRow(segment.citation, actions_.openSession);
        }
        answerColumn_->addWidget(part);
        // While rebuildBody runs, the answer is still hidden and its parts appear together with
        // body_. When updateProse calls this on a visible answer, each new part has to be shown
        // here.
        if (answer_->isVisible()) part->show();
    }
}

void ChatExchangeView::updateProse() {
    std::vector<::chat::ChatAnswerLayout::Segment> next =
        ::chat::ChatAnswerLayout::segments(exchange_.answer.value_or(QString()), exchange_.citations);
    // The widgets can stay if the count and the kinds match and each citation is equal; prose may
    // differ. Going from prose, quote to prose, quote, prose changes the count and refills the
    // answer, after which text streamed into the last part changes only that part.
    bool sameKinds = next.size() == segments_.size();
    for (std::size_t i = 0; sameKinds && i < next.size(); ++i)
        sameKinds = next[i].kind == segments_[i].kind &&
                    (next[i].kind == ::chat::ChatAnswerLayout::Segment::Kind::prose || next[i] == segments_[i]);
    if (!sameKinds) {
        fillAnswer();
        return;
    }
    // The usual streamed piece: only the prose whose text changed is set again.
    for (std::size_t i = 0; i < next.size(); ++i) {
        if (next[i].kind != ::chat::ChatAnswerLayout::Segment::Kind::prose || next[i].prose == segments_[i].prose)
            continue;
        if (auto* prose = qobject_cast<ui::common::NoteBodyView*>(answerColumn_->itemAt(int(i))->widget()))
            prose->setText(next[i].prose);
    }
    // Stored last, since the loop compares against the old segments.
    segments_ = std::move(next);
}

// Makes the row for the current body and remembers it for action(). It has no parent yet, so the
// caller must add it to a layout.
QWidget* ChatExchangeView::makeActions(bool copy, bool retry, bool diagnostics) {
    actionsRow_ = new QWidget;
    auto* row = new QHBoxLayout(actionsRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (copy && exchange_.answer) {
        auto* b = new ChatTextButton(QStringLiteral("Copy"), palette::mutedText, 11.5);
        // The answer is read at the click, not captured here, because streamed text arrives
        // without the buttons being made again.
        connect(b, &QAbstractButton::clicked, this, [this] { copyChatText(exchange_.answer.value_or(QString())); });
        row->addWidget(b);
    }
    if (diagnostics) {
        auto* b = new ChatTextButton(QStringLiteral("Copy diagnostics"), palette::mutedText, 11.5);
        ui::common::setTooltip(b, diagnosticsTooltip(), std::nullopt, ui::common::TooltipEdge::top);
        connect(b, &QAbstractButton::clicked, this, [this] {
            if (exchange_.diagnostics) copyChatText(exchange_.diagnostics->report(exchange_.question));
        });
        row->addWidget(b);
    }
    auto* rerun = retry ? new ChatTextButton(QStringLiteral("Retry"), palette::accent, 11.5)
                        : new ChatTextButton(QStringLiteral("Regenerate"), palette::mutedText, 11.5);
    // Set once per row: when answering_ changes on the last exchange, present() rebuilds the body
    // and with it this button.
    rerun->setEnabled(!answering_);
    connect(rerun, &QAbstractButton::clicked, this, [this] {
        if (actions_.rerunLast) actions_.rerunLast();
    });
    row->addWidget(rerun);
    return actionsRow_;
}

QList<ChatCitationRow*> ChatExchangeView::citationRows() const {
    // Searching the answer's widget tree needs no second list to keep in step when fillAnswer
    // replaces the rows.
    return answer_ ? answer_->findChildren<ChatCitationRow*>() : QList<ChatCitationRow*>{};
}

QList<ui::common::NoteBodyView*> ChatExchangeView::proseViews() const {
    return answer_ ? answer_->findChildren<ui::common::NoteBodyView*>() : QList<ui::common::NoteBodyView*>{};
}

// Matches the exact button text, so "Retry" gives null while the row shows "Regenerate". The
// pointer is good only until the next rebuild.
QAbstractButton* ChatExchangeView::action(const QString& label) const {
    if (!actionsRow_) return nullptr;
    for (auto* b : actionsRow_->findChildren<QAbstractButton*>())
        if (b->text() == label) return b;
    return nullptr;
}

}  // namespace ui::chat

#include "moc_ChatExchangeView.cpp"  // meta-object code, compiled with this file
