/*
 * Lays a horizontally scrolling strip over each table run whose character format carries a source
 * ID and an image. Content, layout size and viewport changes ask for an update, and requests made
 * before it runs collapse into one. The update collects the runs from the document's formats,
 * finds where each one sits, then creates, moves or drops strips keyed by source ID. Vertical
 * scrolling skips all that and only shifts the existing strips. Scroll offsets are remembered per
 * ID apart from the strips, so a rebuilt strip opens where the old one stood.
 */
#include "editor/WideTableOverlay.h"

#include "core/Theme.h"
#include "editor/LayoutBridge.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "editor/TextStylingService.h"
#include "markdown/MarkdownAttributes.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QWheelEvent>

#include <cmath>

namespace editor {

namespace attrs = markdown::attributes;

// ---- SubtleScroller ----

SubtleScroller::SubtleScroller(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(hideDelayMs);
    connect(&hideTimer_, &QTimer::timeout, this, [this] {
        // Kept while the pointer is over the strip or dragging the knob.
        if (isSliderDown() || (hoverArea && hoverArea->underMouse())) {
            hideTimer_.start();
            return;
        }
        shown_ = false;
        update();
    });
    // Covers values set from code too, so restoring a remembered offset also shows the knob.
    connect(this, &QScrollBar::valueChanged, this, [this] { reveal(); });
}

QSize SubtleScroller::sizeHint() const { return {QScrollBar::sizeHint().width(), thickness}; }

void SubtleScroller::reveal() {
    if (!shown_) {
        shown_ = true;
        update();
    }
    // Restarting a running timer pushes the hiding back, so the knob goes one full delay after the
    // latest reveal.
    hideTimer_.start();
}

QRectF SubtleScroller::knobRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRectF knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    if (knob.width() <= 1 || knob.height() <= 1) return {};
    // Centres a knob 5 pixels high in a taller slider: with a height of 11, dy is 3 and 5 remain.
    // A slider of 5 or less keeps its height.
    const double dy = std::max(0.0, (knob.height() - 5) * 0.5);
    return knob.adjusted(2, dy, -2, -dy);
}

void SubtleScroller::paintEvent(QPaintEvent*) {
    // No groove; the knob only while shown.
    if (!shown_ || maximum() <= minimum()) return;
    const QRectF knob = knobRect();
    if (knob.isEmpty()) return;
    QColor color = markdown::MarkdownEditorTheme::defaultTheme().mutedText.resolve(core::theme::currentAppearance());
    color.setAlphaF(0.3f);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(knob, knob.height() / 2, knob.height() / 2);
}

void SubtleScroller::enterEvent(QEnterEvent* event) {
    QScrollBar::enterEvent(event);
    reveal();
}

// ---- WideTableImageView ----

WideTableImageView::WideTableImageView(WideTableOverlay* owner) : QWidget(nullptr), owner_(owner) {
    setAutoFillBackground(false);
}

void WideTableImageView::setImage(EditorImageHandle image) {
    image_ = std::move(image);
    fitSize();
    update();
}

void WideTableImageView::setLeftInset(double inset) {
    leftInset_ = inset;
    fitSize();
    update();
}

void WideTableImageView::fitSize() {
    const QSizeF s = image_ ? image_->size() : QSizeF();
    // Rounded up so that a fractional edge is not cut off: an inset of 12.5 and an image 800.2
    // wide give 813. The inset is part of the content, so it scrolls away with the table.
    resize(int(std::ceil(leftInset_ + s.width())), int(std::ceil(s.height())));
}

void WideTableImageView::paintEvent(QPaintEvent* event) {
    if (!image_) return;
    QPainter painter(this);
    painter.setClipRect(event->rect());
    image_->paint(painter, QRectF(QPointF(leftInset_, 0), image_->size()));
}

void WideTableImageView::mousePressEvent(QMouseEvent* event) {
    NativeTextView* view = owner_ ? owner_->ownerTextView() : nullptr;
    // The anchor dates from the last update and the text may have shrunk since. characterCount()
    // includes the final paragraph separator, so a text of 10 characters accepts positions 0 to
    // 10.
    if (!view || event->button() != Qt::LeftButton || owner_->anchorTextLocation < 0 ||
        owner_->anchorTextLocation > view->document()->characterCount() - 1) {
        QWidget::mousePressEvent(event);
        return;
    }
    view->setFocus(Qt::MouseFocusReason);
    QTextCursor c = view->textCursor();
    c.setPosition(int(owner_->anchorTextLocation));
    view->setTextCursor(c);
    event->accept();
}

// ---- WideTableOverlay ----

WideTableOverlay::WideTableOverlay(qint64 sourceID, EditorImageHandle image, NativeTextView* owner,
                                   qsizetype anchorLocation, QWidget* host)
    : QScrollArea(host),
      anchorTextLocation(anchorLocation),
      sourceID_(sourceID),
      owner_(owner),
      imageView_(new WideTableImageView(this)),
      scroller_(new SubtleScroller(this)) {
    setAccessibleName(tr("Wide table"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    scroller_->hoverArea = this;
    setHorizontalScrollBar(scroller_);
    // The bar keeps its place even while its knob is hidden, so showing or hiding the knob does
    // not change the viewport's height.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(false);
    // The image goes in before the widget is handed over, because with widgetResizable off the
    // scroll area relies on the content's own size.
    imageView_->setImage(std::move(image));
    setWidget(imageView_);
    // A strip never scrolls vertically, even when its content is taller.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (v != 0) verticalScrollBar()->setValue(0);
    });
}

void WideTableOverlay::setLeftContentInset(double inset) {
    // Differences of up to half a pixel are ignored, so an inset going from 20 to 20.4 does not
    // resize the content. Content that has no width yet takes the inset regardless.
    if (std::abs(inset - leftContentInset_) <= 0.5 && imageView_->width() > 0) return;
    leftContentInset_ = inset;
    imageView_->setLeftInset(inset);
}

void WideTableOverlay::wheelEvent(QWheelEvent* event) {
    const QPoint d = event->pixelDelta().isNull() ? event->angleDelta() : event->pixelDelta();
    // Only a mainly sideways turn stays in the strip: (30, 10) scrolls the table, while (10, 10)
    // goes to the host.
    if (std::abs(d.x()) > std::abs(d.y())) {
        scroller_->reveal();
        QScrollArea::wheelEvent(event);
        event->accept();
        return;
    }
    // Vertical turns, ties included, scroll the editor (or its page): handed
    // on explicitly, as Qt does not pass a synthesized wheel event on.
    QWidget* host = parentWidget();
    if (!host) {
        event->ignore();
        return;
    }
    // The receiver reads the position in its own coordinates, hence the mapping to the parent; the
    // global position stays as it was.
    QWheelEvent passed(mapToParent(event->position()), event->globalPosition(), event->pixelDelta(),
                       event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                       event->source());
    QCoreApplication::sendEvent(host, &passed);
    event->accept();
}

void WideTableOverlay::enterEvent(QEnterEvent* event) {
    QScrollArea::enterEvent(event);
    scroller_->reveal();
}

// ---- WideTableOverlays ----

WideTableOverlays::WideTableOverlays(NativeTextView* view) : QObject(view), view_(view), viewport_(view->viewport()) {
    view->document()->setProperty(TextStylingService::wideTableStripsProperty, true);
    connect(view->document(), &QTextDocument::contentsChange, this, [this] {
        // The slices of a long note's rest are followed by one update, once
        // all of it is styled and placed (`NativeTextView::setCoordinator`).
        const NativeTextViewCoordinator* coordinator = view_->coordinator();
        // Format changes raise contentsChange as well, so a restyle that adds or removes a table
        // image leads here without any text edit.
        if (!coordinator || !coordinator->isStylingRestSlice()) requestUpdate();
    });
    connect(view->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { requestUpdate(); });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { followScroll(); });
    view->viewport()->installEventFilter(this);
}

bool WideTableOverlays::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        // An event filter runs before the watched widget handles the event, so the column width is
        // read on a later turn of the event loop, when the resize has been dealt with.
        QTimer::singleShot(0, this, [this] { restyleTablesForWidth(); });
        requestUpdate();
    }
    return QObject::eventFilter(watched, event);
}

void WideTableOverlays::restyleTablesForWidth() {
    const double column = TextStylingService::textColumnWidth(*view_->document());
    // Written as a negated comparison so that NaN is turned away along with zero and the negative
    // width of a document not yet laid out. After styling at 600, a column of 600.3 changes
    // nothing, while 601 restyles the tables.
    if (!(column > 0) || std::abs(column - styledColumnWidth_) <= 0.5) return;
    styledColumnWidth_ = column;
    NativeTextViewCoordinator* coordinator = view_->coordinator();
    if (!coordinator || coordinator->currentConfiguration().rawSourceMode) return;
    const auto& parsed = coordinator->parsedDocument(coordinator->text(), std::nullopt);
    if (parsed.tableTokens.empty()) return;
    std::vector<markdown::TextRange> paragraphs;
    for (const markdown::MarkdownToken& t : parsed.tableTokens) paragraphs.push_back(t.range);
    coordinator->restyleParagraphs(paragraphs);
}

void WideTableOverlays::requestUpdate() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        // performUpdate clears the flag, so if it has run by another call in the meantime, this
        // timer has nothing left to do.
        if (pending_) performUpdate();
    });
}

QWidget* WideTableOverlays::hostWidget() const {
    // With reading width on, strips are children of the view itself, so they can reach past the
    // viewport into the space beside it.
    return view_->configuration.readingWidth ? static_cast<QWidget*>(view_) : view_->viewport();
}

QPoint WideTableOverlays::documentToHost(QPointF p) const {
    // A point at y 500 with the view scrolled by 300 is at 200 in the viewport. If the host is the
    // view and its viewport starts at 40, the result is 240.
    QPointF at(p.x() - view_->horizontalScrollBar()->value(), p.y() - view_->verticalScrollBar()->value());
    if (hostWidget() == view_) at += view_->viewport()->geometry().topLeft();
    return at.toPoint();
}

void WideTableOverlays::removeAll() {
    for (WideTableOverlay* o : std::as_const(overlays_)) {
        // Hidden at once because deleteLater waits for the event loop. The remembered offsets
        // stay, so a table that comes back keeps its scroll position.
        o->hide();
        o->deleteLater();
    }
    overlays_.clear();
}

void WideTableOverlays::followScroll() {
    for (WideTableOverlay* o : std::as_const(overlays_)) {
        // documentTop is in document coordinates and does not change with scrolling, so no scan or
        // layout is needed here. Only y is touched; x and size are left to performUpdate.
        const QPoint at = documentToHost(QPointF(0, o->documentTop));
        if (o->y() != at.y()) o->move(o->x(), at.y());
    }
}

void WideTableOverlays::performUpdate() {
    // Cleared before any work, so a change signalled while the tables are laid out below schedules
    // another update instead of being swallowed.
    pending_ = false;
    ++updateCount_;
    QTextDocument& document = *view_->document();
    const double column = TextStylingService::textColumnWidth(document);
    if (!std::isfinite(column) || column <= 0) return;

    struct WideRun {
        qint64 id;
        markdown::TextRange range;
        EditorImageHandle image;
        double height;
    };
    std::vector<WideRun> runs;
    const auto scan = [&](const QTextBlock& b) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat f = fragment.charFormat();
            if (!f.hasProperty(attrs::scrollableBlockSourceID)) continue;
            const qint64 id = f.property(attrs::scrollableBlockSourceID).toLongLong();
            // Qt splits a fragment wherever the format changes, so one table can arrive in pieces:
            // 10 to 14 and 14 to 20 with the same ID become one run from 10 to 20. The image and
            // height come from the first piece.
            if (!runs.empty() && runs.back().id == id && runs.back().range.end() == fragment.position()) {
                runs.back().range.length += fragment.length();
                continue;
            }
            EditorImageHandle image = editorImageFrom(f.property(attrs::latexImage));
            const QVariant total = f.property(attrs::scrollableBlockTotalHeight);
            const double height = total.isValid() ? total.toDouble() : (image ? image->size().height() : 0);
            runs.push_back({id, {fragment.position(), fragment.length()}, std::move(image), height});
        }
    };
    // With the editor's parse at hand only the tables' lines are looked at;
    // a note without tables costs no scan at all.
    NativeTextViewCoordinator* coordinator = view_->coordinator();
    // The parse is used only if the document, less its final separator, is as long as the
    // coordinator's text; otherwise the token ranges could point at the wrong blocks.
    if (coordinator && !coordinator->currentConfiguration().rawSourceMode &&
        document.characterCount() - 1 == coordinator->text().size()) {
        const auto& parsed = coordinator->parsedDocument(coordinator->text(), std::nullopt);
        qsizetype scannedUpTo = -1;
        for (const markdown::MarkdownToken& t : parsed.tableTokens) {
            for (QTextBlock b = document.findBlock(int(t.range.location)); b.isValid() && b.position() < t.range.end();
                 b = b.next()) {
                // Tokens can meet in one block, and scanning it twice would list its runs twice.
                // The start value of -1 lets the block at position 0 through.
                if (b.position() <= scannedUpTo) continue;
                scan(b);
                scannedUpTo = b.position();
            }
        }
    } else {
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) scan(b);
    }
    if (runs.empty()) {
        removeAll();
        return;
    }

    QWidget* host = hostWidget();
    const bool reading = host == view_;
    const LayoutBridge bridge(document);
    QSet<qint64> seen;
    for (const WideRun& run : runs) {
        if (!run.image) continue;
        // Marked before the slot is looked up, so a table that is not laid out yet keeps its strip
        // in the sweep at the end. A run without an image is not marked, and its strip goes.
        seen.insert(run.id);
        (void)bridge.boundingRect(run.range);  // lays the table out
        const QTextBlock block = document.findBlock(int(run.range.location));
        const std::optional<QRectF> slot =
            MarkdownDecorationPainter::lineSlot(block, int(run.range.location - block.position()));
        // Not laid out: an existing strip stays as it is.
        if (!slot) continue;
        const QRectF rect = *slot;
        const QPoint at = documentToHost(rect.topLeft());
        QRect frame;
        double inset = 0;
        if (reading) {
            // The strip spans the whole host and the inset moves the table to its column: for a
            // column starting at x 120, the frame starts at 0 and the inset is 120.
            frame = QRect(0, at.y(), host->width(), int(std::ceil(run.height)));
            inset = std::max(0, at.x());
        } else {
            frame = QRect(at.x(), at.y(), int(std::ceil(column)), int(std::ceil(run.height)));
        }
        WideTableOverlay* overlay = overlays_.value(run.id);
        // The host changes when reading width is switched, so the strip is rebuilt under the new
        // parent; its offset survives in offsets_.
        if (overlay && overlay->parentWidget() != host) {
            overlay->deleteLater();
            overlays_.remove(run.id);
            overlay = nullptr;
        }
        if (overlay) {
            if (overlay->geometry() != frame) overlay->setGeometry(frame);
            overlay->setLeftContentInset(inset);
            if (overlay->imageView()->image() != run.image) overlay->imageView()->setImage(run.image);
            // Edits above a table move it without changing its ID, so the click target has to be
            // refreshed on each update.
            overlay->anchorTextLocation = run.range.location;
        } else {
            overlay = new WideTableOverlay(run.id, run.image, view_, run.range.location, host);
            overlay->setGeometry(frame);
            overlay->setLeftContentInset(inset);
            overlays_.insert(run.id, overlay);
            QScrollBar* bar = overlay->horizontalScrollBar();
            // The range is known before the strip is first laid out, so the
            // remembered position can be restored at once.
            bar->setRange(0, std::max(0, overlay->imageView()->width() - frame.width()));
            if (const double offset = offsets_.value(run.id, 0); offset > 0) bar->setValue(int(std::lround(offset)));
            // Connected after the restore, so an offset clamped to a smaller range at that moment
            // does not overwrite the remembered one.
            connect(bar, &QScrollBar::valueChanged, this, [this, id = run.id](int value) { offsets_[id] = value; });
            overlay->show();
        }
        overlay->documentTop = rect.top();
    }
    // Drops the strips whose table was not met in this pass; erase returns the next entry, so the
    // iterator stays valid.
    for (auto it = overlays_.begin(); it != overlays_.end();) {
        if (seen.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->hide();
        it.value()->deleteLater();
        it = overlays_.erase(it);
    }
}

}  // namespace editor

#include "moc_WideTableOverlay.cpp"
