/*
 * Edits Markdown notes in a QTextEdit while keeping two forms of the text: text_ is the storage
 * form given to the owner, display_ is what the view holds, with links under their resolved names.
 * links_ converts between them. A user's edit arrives in contentsChanged(), which records an undo
 * step, derives the new storage, restyles around the change and calls onChange. styling_ marks the
 * editor's own styling so that it is not read as an edit, and restoring_ marks edits whose undo
 * step is handled elsewhere. Undo and redo swap storage snapshots through showStorage().
 */
#include "ui/detail/NotesEditor.h"

#include "app/PersonWikiLinks.h"
#include "editor/MarkdownDecorationPainter.h"
#include "editor/TextStylingService.h"
#include "markdown/MarkdownAttributes.h"
#include "ui/common/Look.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextFrame>
#include <QVBoxLayout>

namespace ui::detail {

namespace {

markdown::MarkdownEditorTheme notesEditorTheme() {
    namespace pal = core::theme::palette;
    using markdown::ThemeColor;
    const QColor yellow(0xFF, 0xCC, 0x00);
    QColor orange(0xFF, 0x95, 0x00);
    orange.setAlphaF(0.4);
    // The colours are matched to the theme's members by position, so their order matters.
    return markdown::MarkdownEditorTheme{
        ThemeColor::from(pal::text),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::mutedText),
        ThemeColor::from(pal::accent),
        ThemeColor::from(pal::accent),
        ThemeColor(yellow),
        ThemeColor(yellow),
        ThemeColor(QColor(Qt::black)),
        ThemeColor(QColor(Qt::white)),
        ThemeColor::from(pal::text),
        ThemeColor(orange),
    };
}

core::theme::Appearance notesAppearance() { return core::theme::currentAppearance(); }

}  // namespace

const markdown::MarkdownEditorConfiguration& notesEditorConfiguration() {
    // Built on the first call and shared from then on, so the painting and styling code can ask
    // for it each time at no cost.
    static const markdown::MarkdownEditorConfiguration config = [] {
        markdown::MarkdownEditorConfiguration c;
        c.theme = notesEditorTheme();
        c.services.wikiLinks = std::make_shared<app::PersonWikiLinks>();
        c.services.images = markdown::NoOpEmbeddedImageProvider::shared();
        c.services.syntaxHighlighter = markdown::PlainTextSyntaxHighlighter::shared();
        c.services.latex = markdown::NoOpLatexRenderer::shared();
        c.services.bus = markdown::MarkdownEditorBus{};
        c.services.bus.applyBoldRequest = kNotesApplyBold;
        c.services.bus.applyItalicRequest = kNotesApplyItalic;
        c.lists = markdown::ListStyle{true, true, 24, 1, 2, 8.5, 5.5};
        c.blockquote = markdown::BlockquoteStyle{0, true};
        c.readingWidth = std::nullopt;
        c.heightBehavior = markdown::MarkdownEditorConfiguration::HeightBehavior::fitsContent;
        c.rawSourceMode = false;
        c.extensions = {std::make_shared<markdown::StrikethroughExtension>()};
        c.cursorFollowsSpanInk = false;
        return c;
    }();
    return config;
}

// In "see [[Ann]] x" with the caret at 8, open is 4 and the closing brackets are at 9, so the
// range starts at 4 with length 7 and the placeholder is "Ann".
std::optional<markdown::InlineSelectionState> inlineSelectionAt(const QString& text, qsizetype caret) {
    if (caret < 0 || caret > text.size()) return std::nullopt;
    // Caret 0 needs its own case: a start index of -1 would make lastIndexOf search from the end
    // of the text.
    const qsizetype lineStart = caret == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), caret - 1) + 1;
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), caret);
    if (lineEnd < 0) lineEnd = text.size();
    // The search starts two characters back, so that both opening brackets lie before the caret.
    const qsizetype open = text.lastIndexOf(QStringLiteral("[["), caret - 2 < lineStart ? -1 : caret - 2);
    // With -1 as its start the search above covers the whole text and may find brackets on another
    // line or after the caret; both are refused here.
    if (open < lineStart || caret < open + 2) return std::nullopt;
    // A link closed before the caret is not under it.
    const qsizetype closedBefore = text.indexOf(QStringLiteral("]]"), open + 2);
    if (closedBefore >= 0 && closedBefore + 2 <= caret && closedBefore < lineEnd) return std::nullopt;
    // An unfinished link ends at the caret, as while its name is being typed.
    qsizetype end = caret;
    const qsizetype close = text.indexOf(QStringLiteral("]]"), caret);
    const qsizetype nextOpen = text.indexOf(QStringLiteral("[["), caret);
    // Closing brackets count only on the same line and before any further opening. In "[[An
    // [[Bob]]" with the caret at 4 they belong to the second link, so the range ends at 4 and the
    // placeholder is "An".
    if (close >= 0 && close + 2 <= lineEnd && (nextOpen < 0 || nextOpen > close)) end = close + 2;
    const bool embed = open > lineStart && text.at(open - 1) == QLatin1Char('!');
    markdown::InlineSelectionState state;
    state.kind = embed ? markdown::InlineSelectionKind::imageEmbed : markdown::InlineSelectionKind::wikiLink;
    // An embed's range takes in the exclamation mark, so a replacement covers it too.
    const qsizetype from = embed ? open - 1 : open;
    state.selection.displayRange = markdown::TextRange{from, end - from};
    state.selection.storageRange = state.selection.displayRange;
    const qsizetype innerEnd = end == caret ? caret : end - 2;
    const QString inner = text.mid(open + 2, innerEnd - open - 2);
    // A link's placeholder is the part before the first bar: "Ann|x" gives "Ann". An embed keeps
    // its whole source text.
    state.selection.placeholder = embed ? text.mid(from, end - from) : inner.section(QLatin1Char('|'), 0, 0);
    return state;
}

// ---- the backing text view

class NotesTextView final : public QTextEdit {
public:
    explicit NotesTextView(NotesEditor& owner) : owner_(owner) {
        setFrameStyle(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Pasted text comes in plain, so foreign formatting does not mix with the Markdown
        // styling.
        setAcceptRichText(false);
        setTabChangesFocus(false);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        document()->setDocumentMargin(0);
    }

    // Every paragraph stands kHangMargin further right than styled, so list
    // markers hanging left of their text stay inside the view (a line never
    // starts left of its frame). Marked, so a paragraph moves once per styling.
    void keepHangMargin() {
        static constexpr int kShifted = QTextFormat::UserProperty + 90;
        QTextCursor cursor(document());
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            QTextBlockFormat format = block.blockFormat();
            // Skipping marked paragraphs makes repeated calls harmless: without the mark the
            // margin would grow on every pass.
            if (format.boolProperty(kShifted)) continue;
            format.setLeftMargin(format.leftMargin() + NotesEditor::kHangMargin);
            format.setProperty(kShifted, true);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(format);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Keys go to the link preview only while a link is active and a handler is set.
        if (owner_.linkActive_ && owner_.onInlinePreviewKey) {
            std::optional<InlinePreviewKey> key;
            const bool command = event->modifiers() & Qt::ControlModifier;
            switch (event->key()) {
            case Qt::Key_Up: key = InlinePreviewKey::moveUp; break;
            case Qt::Key_Down: key = InlinePreviewKey::moveDown; break;
            case Qt::Key_Return:
            case Qt::Key_Enter: key = command ? InlinePreviewKey::confirmAndOpen : InlinePreviewKey::confirm; break;
            case Qt::Key_Escape: key = InlinePreviewKey::cancel; break;
            default: break;
            }
            // A handler that returns false declines the key, which then edits the text as usual.
            if (key && owner_.onInlinePreviewKey(*key)) {
                event->accept();
                return;
            }
        }
        // Caught before the base class, which would otherwise run the document's own undo and
        // bypass the storage snapshots.
        if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
            owner_.undoStep(event->matches(QKeySequence::Redo));
            event->accept();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base class goes first, so the selection tested below is already final; a drag that
        // selected text does not open a link.
        QTextEdit::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton || textCursor().hasSelection() || !owner_.onLinkClick) return;
        const int at = cursorForPosition(event->position().toPoint()).position();
        if (std::optional<QString> target = owner_.linkTargetAt(at)) owner_.onLinkClick(*target);
    }

    void paintEvent(QPaintEvent* event) override {
        const editor::MarkdownDecorationPainter::Context ctx{notesEditorConfiguration(), document()->defaultFont(),
                                                             notesAppearance()};
        // The decorations are painted in document coordinates: a view scrolled down by 30 draws 30
        // higher, and the clip is moved down by 30 to match.
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        const QRectF clip = QRectF(event->rect()).translated(-offset);
        {
            // The inner scope ends this painter before the base class opens its own on the
            // viewport, as a widget takes one active painter at a time.
            QPainter under(viewport());
            under.translate(offset);
            editor::MarkdownDecorationPainter::paintUnder(under, *document(), clip, ctx);
        }
        QTextEdit::paintEvent(event);
        // Opened after the text is drawn, so these decorations and the placeholder land on top of
        // it.
        QPainter over(viewport());
        over.translate(offset);
        editor::MarkdownDecorationPainter::paintOver(over, *document(), clip, ctx);
        if (document()->isEmpty() && !owner_.placeholder_.isEmpty()) {
            // The placeholder in the body font, muted.
            over.setPen(ui::common::color(core::theme::palette::mutedText));
            over.setFont(ui::common::uiFont(owner_.fontPixels_));
            over.drawText(QRectF(NotesEditor::kHangMargin, 0, viewport()->width(), viewport()->height()),
                          Qt::AlignLeft | Qt::AlignTop, owner_.placeholder_);
        }
    }

private:
    NotesEditor& owner_;
};

// ---- the editor

NotesEditor::NotesEditor(QWidget* parent) : QWidget(parent), view_(new NotesTextView(*this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_);
    setFocusProxy(view_);
    view_->setAccessibleName(QStringLiteral("My notes"));
    setMinimumHeight(kMinimumHeight);
    // Must exist before setFontPixels(), which assigns through the pointer.
    base_ = std::make_unique<editor::BaseStyle>();
    setFontPixels(fontPixels_);
    QTextDocument* doc = view_->document();
    // Connected after the first font setup, so that setup does not call these slots.
    connect(doc, &QTextDocument::contentsChange, this, &NotesEditor::contentsChanged);
    connect(view_, &QTextEdit::cursorPositionChanged, this, &NotesEditor::caretMoved);
    connect(doc->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, &NotesEditor::fitHeight);
    // Bold and Italic reach the editor through its bus; it acts only while it has the focus.
    bus_ = markdown::EditorBusSubscription(notesEditorConfiguration().services.bus, this,
                                           [this](markdown::MarkdownEditorBus::Channel channel, const QVariantMap&) {
                                               if (!view_->hasFocus()) return;
                                               if (channel == markdown::MarkdownEditorBus::Channel::applyBoldRequest)
                                                   applyFormatting(QStringLiteral("**"));
                                               else if (channel ==
                                                        markdown::MarkdownEditorBus::Channel::applyItalicRequest)
                                                   applyFormatting(QStringLiteral("*"));
                                           });
}

NotesEditor::~NotesEditor() = default;

QTextEdit* NotesEditor::textView() const { return view_; }

void NotesEditor::setText(const QString& text) {
    // Setting the text already held keeps the caret and the undo history, so an owner may echo
    // back what onChange gave it. An empty document is loaded regardless.
    if (text == text_ && !view_->document()->isEmpty()) return;
    // The old steps belong to the replaced text; undoing into them would bring that text back.
    undo_.clear();
    redo_.clear();
    typingRun_ = false;
    showStorage(text, std::min(view_->textCursor().position(), int(text.size())));
    reportInlineSelection();
}

void NotesEditor::showStorage(const QString& storage, int caret) {
    text_ = storage;
    // Links show by their people's current names.
    const std::shared_ptr<const markdown::WikiLinkResolver> resolver = notesEditorConfiguration().services.wikiLinks;
    // The lambda holds its own shared pointer, which keeps the resolver alive for as long as the
    // lambda exists.
    display_ = links_.load(storage, [resolver](const QString& id) { return resolver->name(id); });
    restoring_ = true;
    // Set before the document is touched: contentsChanged() then returns at once, and caretMoved()
    // does not restyle in the middle of styling.
    styling_ = true;
    // Limited again because the display form can be shorter than the storage the caller measured.
    caret = std::min(caret, int(display_.size()));
    editor::TextStylingService::styleDocument(*view_->document(), display_, view_->hasFocus() ? caret : -1,
                                              notesEditorConfiguration(), *base_, notesAppearance());
    QTextCursor cursor(view_->document());
    cursor.setPosition(caret);
    view_->setTextCursor(cursor);
    view_->keepHangMargin();
    styling_ = false;
    restoring_ = false;
    fitHeight();
}

std::optional<QString> NotesEditor::linkTargetAt(int position) const {
    for (const auto& entry : links_.wikiLinkMetadata().entries())
        if (position >= entry.key.location && position < entry.key.location + entry.key.length)
            return entry.metadata.id;
    return std::nullopt;
}

QString NotesEditor::text() const { return text_; }

void NotesEditor::setPlaceholder(const QString& placeholder) {
    // Drawn by the view itself, in the column where the text starts.
    placeholder_ = placeholder;
    view_->setAccessibleDescription(placeholder);
    view_->viewport()->update();
}

QString NotesEditor::placeholder() const { return placeholder_; }

void NotesEditor::setFontPixels(double pixels) {
    fontPixels_ = pixels;
    *base_ = editor::TextStylingService::makeBaseFontAndStyle(ui::common::uiFont(pixels).family(), pixels,
                                                              notesEditorConfiguration(), notesAppearance());
    editor::TextStylingService::prepareDocument(*view_->document(), *base_);
    view_->setFont(base_->font);
    // Preparing the document may touch paragraphs that restyleAll() skips when there is no text,
    // so the margin is ensured here too.
    view_->keepHangMargin();
    restyleAll();
}

void NotesEditor::focusEditor() { view_->setFocus(Qt::OtherFocusReason); }

void NotesEditor::restyleAll() {
    if (view_->document()->isEmpty() && display_.isEmpty()) return;
    // Saved and put back, not just cleared, so a call made during a restoring step leaves that
    // step's flag as it was.
    const bool wasRestoring = restoring_;
    restoring_ = true;
    styling_ = true;
    // Read before styling rewrites the document, then limited to the text length when it is set
    // again.
    const int caret = view_->textCursor().position();
    editor::TextStylingService::styleDocument(*view_->document(), display_, view_->hasFocus() ? caret : -1,
                                              notesEditorConfiguration(), *base_, notesAppearance());
    QTextCursor cursor(view_->document());
    cursor.setPosition(std::min(caret, int(display_.size())));
    view_->setTextCursor(cursor);
    view_->keepHangMargin();
    styling_ = false;
    restoring_ = wasRestoring;
    fitHeight();
}

void NotesEditor::restyleAround(const std::vector<markdown::TextRange>& ranges) {
    // The flag is cleared at the end whatever it was before, so callers must not already be
    // styling; contentsChanged() and caretMoved() both check this first.
    styling_ = true;
    editor::TextStylingService::restyle(*view_->document(), ranges,
                                        view_->hasFocus() ? view_->textCursor().position() : -1,
                                        notesEditorConfiguration(), *base_, notesAppearance());
    view_->keepHangMargin();
    styling_ = false;
}

void NotesEditor::contentsChanged(int position, int removed, int added) {
    if (styling_) return;
    const QString now = view_->toPlainText();
    if (now == display_) return;  // a format change only
    if (!restoring_) {
        // A run of typed characters is one step; a line break, a paste or a deletion starts a new one.
        const bool typed = removed == 0 && added == 1 && !now.mid(position, 1).contains(QLatin1Char('\n'));
        // text_ still holds the storage before this edit, and the caret is worked back to match:
        // after one typed character it is at 6, and 6 - 1 + 0 = 5; after deleting three it is at
        // 5, and 5 - 0 + 3 = 8.
        if (!typed || !typingRun_) undo_.push_back({text_, view_->textCursor().position() - added + removed});
        typingRun_ = typed;
        // A new edit makes the undone steps unreachable, as they no longer follow from this text.
        redo_.clear();
    }
    display_ = now;
    // A link's target rides on its characters when it was just inserted; else the table keeps it.
    QTextDocument* doc = view_->document();
    const auto idAt = [doc](qsizetype index) -> std::optional<QString> {
        QTextCursor probe(doc);
        // A cursor's charFormat() describes the character before it, so reading the one at index
        // needs index + 1.
        probe.setPosition(int(index) + 1);
        const QVariant id = probe.charFormat().property(markdown::attributes::wikiLinkID);
        if (!id.isValid() || id.toString().isEmpty()) return std::nullopt;
        return id.toString();
    };
    const std::optional<QString> storage = links_.textDidChange(now, markdown::TextRange{position, added}, idAt);
    // A deletion adds nothing, so the range is widened to one character. This runs before the
    // check below, so the view is styled even when there is no storage to report.
    restyleAround({markdown::TextRange{position, std::max(added, 1)}});
    // Without a new storage text, text_ stays as it is and the owner is not called.
    if (!storage) return;
    text_ = *storage;
    if (onChange) onChange(text_);
}

void NotesEditor::caretMoved() {
    // The caret shows the markers of what it is in: the paragraphs it left and entered restyle.
    const QTextCursor cursor = view_->textCursor();
    const int block = cursor.blockNumber();
    if (!styling_) {
        std::vector<markdown::TextRange> ranges{markdown::TextRange{cursor.position(), 0}};
        if (lastCaretBlock_ >= 0 && lastCaretBlock_ != block) {
            // Block numbers shift as paragraphs are removed, so the remembered one may no longer
            // exist.
            const QTextBlock old = view_->document()->findBlockByNumber(lastCaretBlock_);
            if (old.isValid()) ranges.push_back(markdown::TextRange{old.position(), 0});
        }
        restyleAround(ranges);
    }
    lastCaretBlock_ = block;
    if (!view_->textCursor().hasSelection()) typingRun_ = typingRun_ && !restoring_;
    reportInlineSelection();
}

void NotesEditor::reportInlineSelection() {
    const int caret = view_->textCursor().position();
    std::optional<markdown::InlineSelectionState> state =
        view_->textCursor().hasSelection() ? std::nullopt : inlineSelectionAt(display_, caret);
    // Sent before the comparison below, because the link can move on screen while the selection
    // state stays equal.
    if (state && onCaretRectChange) {
        QTextCursor at(view_->document());
        at.setPosition(int(state->selection.displayRange.location));
        // cursorRect() is relative to the view, so adding the view's position gives the editor's
        // coordinates.
        onCaretRectChange(QRectF(view_->cursorRect(at)).translated(view_->pos()));
    }
    // The owner hears of each change once, including the change to no selection when the caret
    // leaves the link.
    if (state == inlineSelection_) return;
    inlineSelection_ = state;
    if (onInlineSelectionChange) onInlineSelectionChange(state);
}

void NotesEditor::applyReplacement(const InlineReplacementRequest& request) {
    // A request delivered again with the same id is ignored, so the link goes in once.
    if (request.id == lastReplacement_) return;
    lastReplacement_ = request.id;
    const markdown::TextRange range = request.selection.displayRange;
    // The range was taken from an earlier display text; if that text has since become shorter, the
    // request is dropped.
    if (range.location < 0 || range.end() > display_.size()) return;
    // Recorded here because restoring_ keeps contentsChanged() from adding a step of its own for
    // the insertion.
    undo_.push_back({text_, int(range.location)});
    redo_.clear();
    typingRun_ = false;
    // The link goes in as shown, its target on its characters until the table has it.
    const markdown::WikiLinkService::DisplayFragment fragment =
        markdown::WikiLinkService::displayFragmentAndID(request.storageFragment);
    QTextCursor cursor(view_->document());
    cursor.setPosition(int(range.location));
    cursor.setPosition(int(range.end()), QTextCursor::KeepAnchor);
    QTextCharFormat format = cursor.charFormat();
    // idAt in contentsChanged() reads this property back while insertText() is running, which is
    // how links_ learns the target.
    if (fragment.id) format.setProperty(markdown::attributes::wikiLinkID, *fragment.id);
    restoring_ = true;
    cursor.insertText(fragment.display, format);
    restoring_ = false;
    view_->setTextCursor(cursor);
}

void NotesEditor::applyFormatting(const QString& marker) {
    QTextCursor cursor = view_->textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const qsizetype m = marker.size();
    undo_.push_back({text_, start});
    redo_.clear();
    typingRun_ = false;
    restoring_ = true;
    // In "a **b** c" with "b" selected from 4 to 5, "**" stands on both sides, so bold is taken
    // off. For the one-character marker the last test sees "**" before the selection, takes the
    // star as part of bold and adds italic instead.
    const bool wrapped = start >= m && end + m <= display_.size() && display_.mid(start - m, m) == marker &&
                         display_.mid(end, m) == marker &&
                         (m != 1 || display_.mid(start - 2, 2) != QStringLiteral("**"));
    // One edit block turns the two edits into a single contentsChange, so the owner does not
    // receive a text with only one marker changed.
    cursor.beginEditBlock();
    if (wrapped) {
        // Already styled: the markers go.
        QTextCursor after(view_->document());
        // The later marker goes first, so the positions of the earlier one still hold.
        after.setPosition(end);
        after.setPosition(end + int(m), QTextCursor::KeepAnchor);
        after.removeSelectedText();
        QTextCursor before(view_->document());
        before.setPosition(start - int(m));
        before.setPosition(start, QTextCursor::KeepAnchor);
        before.removeSelectedText();
        cursor.endEditBlock();
        QTextCursor select(view_->document());
        // The text moved left by the removed marker: a selection from 4 to 5 becomes 2 to 3.
        select.setPosition(start - int(m));
        select.setPosition(end - int(m), QTextCursor::KeepAnchor);
        view_->setTextCursor(select);
    } else {
        QTextCursor at(view_->document());
        // The end comes first, since inserting at the start would shift it.
        at.setPosition(end);
        at.insertText(marker);
        at.setPosition(start);
        at.insertText(marker);
        cursor.endEditBlock();
        QTextCursor select(view_->document());
        // The selection stays on the text inside the markers, so the same command again finds them
        // and removes them. Without a selection the caret ends up between the two markers.
        select.setPosition(start + int(m));
        select.setPosition(end + int(m), QTextCursor::KeepAnchor);
        view_->setTextCursor(select);
    }
    restoring_ = false;
}

void NotesEditor::undoStep(bool redo) {
    std::vector<Snapshot>& from = redo ? redo_ : undo_;
    std::vector<Snapshot>& to = redo ? undo_ : redo_;
    if (from.empty()) return;
    // Copied before pop_back(), which would leave a reference dangling.
    const Snapshot step = from.back();
    from.pop_back();
    // The present text goes on the opposite stack, so the step can be reversed.
    to.push_back({text_, view_->textCursor().position()});
    typingRun_ = false;
    showStorage(step.text, step.caret);
    // showStorage() suppresses contentsChanged(), so the owner has to be told here.
    if (onChange) onChange(text_);
    reportInlineSelection();
}

void NotesEditor::fitHeight() {
    // As tall as the text: the page scrolls, never the editor.
    const int content = int(std::ceil(view_->document()->size().height()));
    // The frame is off and adds nothing: a text 200.3 high rounds up to 201 and asks for 205,
    // unless the minimum is larger.
    const int wanted = std::max(kMinimumHeight, content + 2 * view_->frameWidth() + 4);
    // setFixedHeight() also sets the minimum height, so this comparison shows whether anything
    // changed and spares a needless new layout.
    if (view_->minimumHeight() != wanted) {
        view_->setFixedHeight(wanted);
        setFixedHeight(wanted);
    }
}

}  // namespace ui::detail

#include "moc_NotesEditor.cpp"  // meta-object code, compiled with this file
