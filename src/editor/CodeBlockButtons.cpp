/*
 * Finds the fenced code blocks in the visible part of a note and keeps a copy button over the top
 * right corner of each. Document, caret, scroll and resize signals all end in `scheduleReport`,
 * which merges them into one deferred pass. That pass asks the reporter for entries, moves them
 * into the view's viewport coordinates for `CodeBlockButtons::apply`, and hands the unmoved
 * entries to the host's callback. The reporter keeps the blocks of the last parse, so scrolling
 * and resizing only measure again.
 */
#include "editor/CodeBlockButtons.h"

#include "editor/DocumentText.h"
#include "editor/LayoutBridge.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/MarkdownTokenizer.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextFrame>

#include <QTimer>

#include <cmath>
#include <utility>

namespace editor {

using markdown::TextRange;

// The two kinds of empty result differ: `nullopt` means nothing changed and the buttons stay as
// they are, while an empty vector means no block qualifies and removes them. Entries come out in
// the order of the cached blocks, with `id` being the token's index in the parse.
std::optional<std::vector<CodeBlockSelection>>
CodeBlockSelectionReporter::update(NativeTextView& view, std::optional<std::uint64_t> version,
                                   const IndexedCodeBlocks* blocks, const std::set<qsizetype>& activeTokens,
                                   QScrollArea* page) {
    std::vector<CodeBlockSelection> out;
    QTextDocument& document = *view.document();
    if (blocks) {
        // Copied because later calls without a parse pass no blocks and measure these again.
        cached_ = *blocks;
    } else if (cached_.empty()) {
        return out;
    }
    const QTextFrameFormat root = document.rootFrame()->frameFormat();
    // The width of the text column: a text width of 640 with root margins of 20 on each side gives
    // 600.
    const double width = document.textWidth() - root.leftMargin() - root.rightMargin();
    const int scrollY = page ? page->verticalScrollBar()->value() : view.verticalScrollBar()->value();
    if (version) {
        Key key{*version, scrollY, width, activeTokens};
        if (lastKey_ == key) return std::nullopt;
        lastKey_ = std::move(key);
    } else {
        // A report without a parse matches no key, so the next one with a parse must not be
        // suppressed against an older key.
        lastKey_.reset();
    }
    // Qt lays a note out from the top, so the rectangles of the blocks in
    // view are final once they are laid out; the rest of the note is not
    // laid out here (a long note finishes on Qt's timer).

    // The visible area in the viewport's coordinates: the viewport, or the
    // page's visible part when the page scrolls.
    QWidget* viewport = view.viewport();
    QRect visible = viewport->rect();
    if (page) {
        // The page's origin seen from the view's viewport: with the view at the top of the page's
        // content and the page scrolled by 300, it is (0, 300), so the intersection starts at 300.
        const QRect pageArea(viewport->mapFrom(page->viewport(), QPoint(0, 0)), page->viewport()->size());
        visible = visible.intersected(pageArea);
    }
    const QPoint scroll(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    std::optional<TextRange> visibleRange;
    if (!visible.isEmpty()) {
        const int first = view.cursorForPosition(visible.topLeft()).position();
        const int last = view.cursorForPosition(visible.bottomRight()).position();
        // The end is exclusive, so the one added takes in the last visible character; `max` keeps
        // the range at least one character long. Positions 10 and 10 give 10 to 11.
        visibleRange = TextRange::fromBounds(first, std::max(last, first) + 1);
    } else {
        return out;
    }
    const LayoutBridge bridge(document);
    // `characterCount` includes the final paragraph separator: "abc" counts 4, and its last valid
    // end is 3.
    const qsizetype length = document.characterCount() - 1;
    const QString text = view.coordinator() ? view.coordinator()->text() : DocumentText::raw(document);
    for (const auto& [index, token] : cached_) {
        if (activeTokens.contains(index)) continue;
        // Without a parse the cached ranges may come from an earlier text, so those that no longer
        // fit the document are skipped before anything is measured or cut from it.
        if (token.range.location < 0 || token.range.end() > length || token.contentRange.end() > length) continue;
        const qsizetype s = std::max(token.range.location, visibleRange->location);
        const qsizetype e = std::min(token.range.end(), visibleRange->end());
        // Both ranges are half-open: a block that ends exactly where the visible range starts is
        // not in view.
        if (e <= s) continue;
        const QRectF b = bridge.boundingRect(token.range);
        if (b.isNull()) continue;
        // Viewport coordinates, then the page's visible area when there is one.
        QPointF topLeft(root.leftMargin() - scroll.x(), b.top() - scroll.y());
        if (page) topLeft = QPointF(viewport->mapTo(page->viewport(), topLeft.toPoint()));
        CodeBlockSelection entry;
        entry.id = index;
        // The height is the block's own, but left edge and width are the text column's, so the
        // buttons line up however short the code lines are.
        entry.rect = QRectF(topLeft, QSizeF(width, b.height()));
        entry.language = markdown::MarkdownTokenizer::extractLanguage(token, text);
        entry.code = text.mid(token.contentRange.location, token.contentRange.length);
        out.push_back(std::move(entry));
    }
    return out;
}

// ---- CodeBlockButton ----

CodeBlockButton::CodeBlockButton(const CodeBlockSelection& selection, QWidget* parent)
    : QAbstractButton(parent),
      selection_(selection) {
    setToolTip(tr("Copy code"));
    setAccessibleName(tr("Copy code"));
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, while a click leaves the keyboard focus in the editor.
    setFocusPolicy(Qt::TabFocus);
}

void CodeBlockButton::setSelection(const CodeBlockSelection& selection) {
    // Compared before the old selection is overwritten; the size hint depends on the language
    // alone, not on the code.
    const bool relabel = selection.language != selection_.language;
    selection_ = selection;
    if (relabel) updateGeometry();
    update();
}

QString CodeBlockButton::languageLabel() const {
    return selection_.language && !selection_.language->isEmpty() ? selection_.language->toUpper() : QString();
}

// Both `sizeHint` and `paintEvent` measure with this font; if they differed, the label would no
// longer fit the pill.
QFont CodeBlockButton::labelFont() const {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(10);
    f.setWeight(QFont::Medium);
    return f;
}

// Padding of 8 at each side, then the label with a gap of 6, then the symbol of 10. A label 40
// wide gives 40 + 6 + 10 + 16 = 72; without a label the pill is 26 wide. `paintEvent` uses the
// same numbers and must change with them.
QSize CodeBlockButton::sizeHint() const {
    const QFontMetricsF m(labelFont());
    const QString label = languageLabel();
    const double icon = 10;
    const double content = (label.isEmpty() ? 0 : m.horizontalAdvance(label) + 6) + icon;
    const double height = std::max(m.height(), icon);
    return {int(std::ceil(content + 16)), int(std::ceil(height + 8))};
}

void CodeBlockButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, int(std::lround(0.3 * 255))));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
    const QColor ink(255, 255, 255, int(std::lround(0.8 * 255)));
    double x = 8;
    const QString label = languageLabel();
    if (!label.isEmpty()) {
        p.setFont(labelFont());
        p.setPen(ink);
        const double w = QFontMetricsF(labelFont()).horizontalAdvance(label);
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
        x += w + 6;
    }
    // The bundled symbol, tinted.
    const QSizeF icon(10, 10);
    const qreal dpr = devicePixelRatioF();
    // Drawn in device pixels to stay sharp: at a ratio of 2 the image is 20 by 20 pixels and still
    // covers 10 by 10 units.
    QImage glyph((icon * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    glyph.setDevicePixelRatio(dpr);
    // The tint below depends on the image's alpha, so it must start out fully transparent.
    glyph.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn.
        QPainter g(&glyph);
        QSvgRenderer(QStringLiteral(":/artwork/doc.on.doc.svg")).render(&g, QRectF(QPointF(0, 0), icon));
        // Keeps the symbol's shape as alpha and replaces its colour with the ink.
        g.setCompositionMode(QPainter::CompositionMode_SourceIn);
        g.fillRect(QRectF(QPointF(0, 0), icon), ink);
    }
    p.drawImage(QPointF(x, (height() - icon.height()) / 2), glyph);
}

// ---- CodeBlockButtons ----

CodeBlockButtons::CodeBlockButtons(QWidget* host) : QObject(host), host_(host) {}

void CodeBlockButtons::copyToClipboard(const CodeBlockSelection& selection) {
    auto* data = new QMimeData;
    data->setText(selection.code);
    // The clipboard takes ownership of `data`.
    QApplication::clipboard()->setMimeData(data);
}

// Buttons are reused by position, not by block: entry `i` goes to button `i`, surplus ones are
// dropped from the end and missing ones are added. Afterwards there are as many buttons as
// entries.
void CodeBlockButtons::apply(const std::vector<CodeBlockSelection>& report) {
    if (!host_) return;
    while (buttons_.size() > report.size()) {
        CodeBlockButton* b = buttons_.back();
        buttons_.pop_back();
        // Hidden at once, since `deleteLater` removes it only when control returns to the event
        // loop.
        b->hide();
        b->deleteLater();
    }
    for (std::size_t i = 0; i < report.size(); ++i) {
        if (i == buttons_.size()) {
            auto* button = new CodeBlockButton(report[i], host_);
            // Reads the selection and `onCopy` at the time of the click, because the button may
            // have been given another block since it was made.
            connect(button, &QAbstractButton::clicked, this, [this, button] {
                if (onCopy)
                    onCopy(button->selection());
                else
                    copyToClipboard(button->selection());
            });
            buttons_.push_back(button);
        }
        CodeBlockButton* button = buttons_[i];
        // Must come before `sizeHint`, which measures the new label.
        button->setSelection(report[i]);
        const QSize size = button->sizeHint();
        const QRectF& r = report[i].rect;
        // With the block's right edge at 600 and a button 72 wide, x is 600 - 8 - 72 = 520.
        button->setGeometry(int(std::lround(r.right() - CodeBlockButton::trailingInset - size.width())),
                            int(std::lround(r.top() + CodeBlockButton::topInset)), size.width(), size.height());
        // A child added to a parent already on screen stays hidden until shown.
        button->show();
        button->raise();
    }
}

// ---- CodeBlockButtonHost ----

CodeBlockButtonHost::CodeBlockButtonHost(NativeTextView* view, NativeTextViewCoordinator* coordinator, PageFinder page,
                                         Reporter report)
    : QObject(view),
      view_(view),
      viewport_(view->viewport()),
      coordinator_(coordinator),
      page_(std::move(page)),
      report_(std::move(report)),
      buttons_(new CodeBlockButtons(view->viewport())) {
    connect(view->document(), &QTextDocument::contentsChanged, this, [this] {
        // A long note's rest changes only below what is laid out in place;
        // one report follows its last slice.
        if (!coordinator_ || !coordinator_->isStylingRestSlice()) scheduleReport(true);
    });
    if (coordinator)
        connect(coordinator, &NativeTextViewCoordinator::restStyled, this, [this] { scheduleReport(true); });
    // Moving the caret can change the active tokens, and with them which blocks get a button.
    connect(view, &QTextEdit::cursorPositionChanged, this, [this] { scheduleReport(true); });
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportNow(); });
    view->viewport()->installEventFilter(this);
}

bool CodeBlockButtonHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        scheduleReport(false);
    }
    return QObject::eventFilter(watched, event);
}

void CodeBlockButtonHost::scheduleReport(bool withParse) {
    // Merged before the early return, so a request with a parse upgrades a pass already queued: a
    // scroll followed by an edit in the same turn gives one pass with a parse.
    pendingWithParse_ = pendingWithParse_ || withParse;
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (!pending_) return;
        // Both flags are cleared before the work, so a request made during the pass queues a new
        // one.
        pending_ = false;
        const bool withParse = std::exchange(pendingWithParse_, false);
        if (!coordinator_) return;
        QScrollArea* page = page_ ? page_() : nullptr;
        // The page is looked up on each pass, and its scroll bar is connected only when it differs
        // from the last one, so repeated passes add no further connections.
        if (page != watchedPage_) {
            watchedPage_ = page;
            if (page) connect(page->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportNow(); });
        }
        std::optional<std::vector<CodeBlockSelection>> report;
        // Raw source shows no rendered blocks; the empty report removes the buttons and also
        // reaches the host.
        if (coordinator_->currentConfiguration().rawSourceMode) {
            report = std::vector<CodeBlockSelection>{};
        } else if (withParse) {
            const auto& parsed = coordinator_->parsedDocument(coordinator_->text(), std::nullopt);
            report = reporter_.update(*view_, parsed.version, &parsed.codeBlockTokensWithIndices,
                                      coordinator_->activeTokenIndices(), page);
        } else {
            report = reporter_.update(*view_, std::nullopt, nullptr, coordinator_->activeTokenIndices(), page);
        }
        if (!report) return;
        // The buttons live in the view's viewport; the report is in the visible area's coordinates.
        std::vector<CodeBlockSelection> placed = *report;
        if (page)
            for (CodeBlockSelection& s : placed)
                s.rect.moveTopLeft(QPointF(view_->viewport()->mapFrom(page->viewport(), s.rect.topLeft().toPoint())));
        buttons_->apply(placed);
        if (report_) report_(*report);
    });
}

// Still deferred to the event loop; it asks for a fresh measurement of the cached blocks, not a
// parse.
void CodeBlockButtonHost::reportNow() { scheduleReport(false); }

}  // namespace editor

#include "moc_CodeBlockButtons.cpp"
