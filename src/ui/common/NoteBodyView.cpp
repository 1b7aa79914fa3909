/*
 * Shows note text in a text browser that never scrolls and paints itself. Text and zoom pass
 * through rebuild() into body_, which fills the browser's own document; the layout is then told to
 * ask for the height again. heightForWidth() lays that same document out at the width it is asked
 * about, so resizing and painting first set it back to the viewport's width. Painting draws the
 * document with its own link, selection and caret looks, then adds the heading marks. Activated
 * links come back through anchorClicked to openLink().
 */
#include "ui/common/NoteBodyView.h"

#include "ui/common/Look.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

namespace ui::common {

// body_ keeps a reference to the document the base class made, so the view must keep that
// document: body_ would not follow a call to setDocument().
NoteBodyView::NoteBodyView(QWidget* parent, markdown::InlineRunParse parse)
    : QTextBrowser(parent),
      body_(*document(), std::move(parse)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With this off the browser does not load a clicked link as its own page; it only emits
    // anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse |
                            Qt::LinksAccessibleByKeyboard);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &NoteBodyView::openLink);
    // Never scrolled inside: squeezed below its height, the text is cut at
    // the bottom rather than moved to follow the cursor.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int maximum) {
            // Setting the range emits the signal again, this time with a maximum of 0, which ends
            // the recursion.
            if (maximum != 0) bar->setRange(0, 0);
        });
    rebuild();
}

void NoteBodyView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    rebuild();
}

void NoteBodyView::setZoom(double zoom) {
    if (zoom == zoom_) return;
    zoom_ = zoom;
    rebuild();
}

void NoteBodyView::rebuild() {
    body_.setContent(text_, zoom_);
    // The height depends on the content, so the parent layout has to drop the size it remembers.
    updateGeometry();
    viewport()->update();
}

// Const, yet it changes the shared document's text width.
int NoteBodyView::heightForWidth(int width) const {
    // Laid out at the width asked about, which is nearly always the width the
    // view gets next; painting lays it out again at the width shown.
    QTextDocument* doc = document();
    if (doc->textWidth() != width) doc->setTextWidth(width);
    // Rounded up so that a fraction of a pixel is not cut from the last line: 40.25 becomes 41.
    // The document's bottom margin is negative, hence the floor at 0.
    return int(std::ceil(std::max<qreal>(0, doc->size().height())));
}

QSize NoteBodyView::sizeHint() const {
    // At the width it is laid out at, so asking costs no second layout.
    const qreal laidOut = document()->textWidth();
    // 480 serves until the document has been given a width.
    const int w = laidOut > 0 ? int(laidOut) : 480;
    return {w, heightForWidth(w)};
}

// At zoom 1 this is 21 + 40 = 61 wide. The zero height lets a layout squeeze the view below its
// text.
QSize NoteBodyView::minimumSizeHint() const { return {int(std::ceil(gutter())) + 40, 0}; }

void NoteBodyView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    // Setting the same width lays the whole document out again.
    if (document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
}

void NoteBodyView::wheelEvent(QWheelEvent* event) {
    // Nothing scrolls in here: the page around it does.
    event->ignore();
}

void NoteBodyView::focusInEvent(QFocusEvent* event) {
    // Any other reason, such as a click or the window becoming active, hides the caret until a key
    // is pressed.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    QTextBrowser::focusInEvent(event);
}

void NoteBodyView::keyPressEvent(QKeyEvent* event) {
    keyboardFocus_ = true;
    QTextBrowser::keyPressEvent(event);
}

void NoteBodyView::changeEvent(QEvent* event) {
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) viewport()->update();
}

// Normal weight, unlike the heading's own text, which is semi-bold.
QFont NoteBodyView::headingMarkFont() const { return uiFont(notebody::kTextSize * zoom_); }

std::vector<QRectF> NoteBodyView::headingMarks() const {
    std::vector<QRectF> marks;
    const QFontMetricsF metrics(headingMarkFont());
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (NoteBodyDocument::kindOf(block) != llm::NoteBody::Block::Kind::header) continue;
        const QTextLayout* layout = block.layout();
        // A block that has not been laid out has no first line to place a mark by.
        if (!layout || layout->lineCount() == 0) continue;
        const QTextLine line = layout->lineAt(0);
        const QPointF origin = layout->position() + QPointF(line.x(), line.y()) - scroll;
        const qreal baseline = origin.y() + line.ascent();
        // The top is set back from the heading's baseline by the mark's own ascent, so the two
        // fonts share a baseline. At zoom 1.1 the text starts at 24, the rounded-up margin, and
        // the mark at 24 - 23.1 = 0.9.
        marks.emplace_back(origin.x() - notebody::kHashOffset * zoom_, baseline - metrics.ascent(),
                           metrics.horizontalAdvance(u'#'), metrics.height());
    }
    return marks;
}

void NoteBodyView::paintEvent(QPaintEvent* event) {
    if (document()->textWidth() != viewport()->width()) document()->setTextWidth(viewport()->width());
    QPainter painter(viewport());
    const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    painter.translate(-scroll);

    // Colours resolved now, so a change of appearance needs only a repaint.
    QAbstractTextDocumentLayout::PaintContext context;
    // The event's rectangle is in viewport coordinates, while the layout clips in the document's.
    context.clip = QRectF(event->rect()).translated(scroll);
    context.palette = palette();
    context.palette.setColor(QPalette::Text, color(palette::text));
    // The caret shows only to someone moving through the text by keyboard.
    context.cursorPosition = hasFocus() && keyboardFocus_ ? textCursor().position() : -1;
    QTextCharFormat linkLook;
    linkLook.setForeground(color(palette::accent));
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // Links get their colour as extra selections, so the formats stored in the document stay free
    // of theme colours. Blocks outside the clip are skipped.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (!layout->blockBoundingRect(block).intersects(context.clip)) continue;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor()) continue;
            QTextCursor range(document());
            range.setPosition(fragment.position());
            range.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            context.selections.push_back({range, linkLook});
        }
    }
    // Added after the links, so the highlight is laid over a link's colour where they overlap.
    if (const QTextCursor cursor = textCursor(); cursor.hasSelection()) {
        QTextCharFormat selected;
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        selected.setBackground(context.palette.brush(group, QPalette::Highlight));
        selected.setForeground(context.palette.brush(group, QPalette::HighlightedText));
        context.selections.push_back({cursor, selected});
    }
    layout->draw(&painter, context);

    // The "#" of each heading hangs outside the column and is not text.
    painter.resetTransform();
    painter.setFont(headingMarkFont());
    painter.setPen(color(palette::mutedText));
    const QFontMetricsF metrics(headingMarkFont());
    for (const QRectF& mark : headingMarks()) {
        if (!mark.intersects(event->rect())) continue;
        painter.drawText(QPointF(mark.left(), mark.top() + metrics.ascent()), QStringLiteral("#"));
    }
}

void NoteBodyView::openLink(const QUrl& url) {
    // The check comes before either way of opening, so a replaced opener also receives only links
    // that pass it.
    if (!markdown::isOpenableLink(url)) return;
    if (opener_)
        opener_(url);
    else
        QDesktopServices::openUrl(url);
}

}  // namespace ui::common

#include "moc_NoteBodyView.cpp"  // meta-object code, compiled with this file
