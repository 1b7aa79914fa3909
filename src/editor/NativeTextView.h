#pragma once
// The editor's text widget. It holds the note's display text and hands every
// edit (keys, input-method commits, pastes and drops) to its coordinator's
// gate instead of changing the document itself; the coordinator decides and
// makes the change. It draws live preview's decorations around the
// document's own painting.
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/TextRange.h"

#include <QFont>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QMenu;

namespace editor {

class LayoutBridge;
class NativeTextViewCoordinator;
class PlaceholderLabel;
class SpellingMarks;
class WideTableOverlays;

class NativeTextView : public QTextEdit {
    Q_OBJECT
public:
    // The input event being handled, for the selection logic to tell a key
    // from a click or a drag.
    enum class CurrentEvent { none, keyDown, leftMouseDown, leftMouseUp, leftMouseDragged, periodic };

    explicit NativeTextView(QWidget* parent = nullptr);
    ~NativeTextView() override;

    markdown::MarkdownEditorConfiguration configuration = markdown::MarkdownEditorConfiguration::defaultConfiguration();
    QFont baseFont;
    std::weak_ptr<LayoutBridge> layoutBridge;
    bool suppressAutoRevealOnce = false;
    bool linkClickDidFire = false;
    bool linkClickDidNavigate = false;

    void setCoordinator(NativeTextViewCoordinator* coordinator);
    NativeTextViewCoordinator* coordinator() const { return coordinator_; }
    CurrentEvent currentEvent() const { return currentEvent_; }
    // A drag's periodic tick (auto-scroll) is marked through this.
    void setCurrentEvent(CurrentEvent event) { currentEvent_ = event; }
    // An input method is composing: its preedit is shown at the caret.
    bool isComposing() const;
    // Hands an input-method event to QTextEdit itself (preedit only).
    void passInputMethodEvent(QInputMethodEvent* event) { QTextEdit::inputMethodEvent(event); }
    // The link run around `index` and its address.
    std::optional<std::pair<markdown::TextRange, QString>> anchorRangeAt(qsizetype index) const;
    // The character under a viewport point and how far across its glyph the
    // point lies.
    std::optional<std::pair<qsizetype, std::optional<double>>> characterAt(const QPoint& viewportPoint) const;
    // The insertion point's colour: the palette's text colour, as every run
    // carries its own foreground. Not reported as a change of look.
    void setCaretColor(const QColor& color);
    // Opens http, https and mailto addresses; other schemes are logged and
    // left alone.
    static bool openLink(const QString& href);
    // Room around the text's viewport: safe-area insets and the sides of a
    // centred reading column.
    void setViewMargins(const QMargins& margins) { setViewportMargins(margins); }
    QMargins viewMargins() const { return viewportMargins(); }
    // The sideways-scrolling strips of tables wider than the text column.
    WideTableOverlays* wideTableOverlays() const { return wideTableOverlays_; }

    // ---- Mouse, pointer and clipboard ----
    // A pasted or dropped image: the host stores it and answers the embed to
    // insert; nothing or "" passes the paste on to the text flavours.
    std::function<std::optional<QString>(const QMimeData*)> onPasteImage;
    // Where the host draws over the text and the arrow pointer stays.
    std::function<bool(const QPoint& windowPoint)> isCursorExcluded;
    // The pointer's global position for the drag auto-scroll; QCursor::pos()
    // when empty (tests inject their own).
    std::function<QPoint()> pointerSource;
    // The task box whose square holds `documentPoint`: the marker's range and
    // whether it is checked. Only the blocks meeting `within` are searched
    // (all when absent).
    std::optional<std::pair<markdown::TextRange, bool>>
    taskCheckboxHit(const QPointF& documentPoint, std::optional<markdown::TextRange> within = std::nullopt) const;
    // A press on a task box ticks or clears it as one undoable edit; true
    // when the press was on a box, even when the edit was refused.
    bool toggleTaskCheckboxIfHit(const QPoint& viewportPoint);
    // A single click without Shift in the space between two paragraphs puts
    // the caret on the nearer line (the upper one on a tie); true when it did.
    bool remapClickInParagraphSpacing(const QPoint& viewportPoint, Qt::KeyboardModifiers modifiers);
    // One tick of the drag auto-scroll.
    void performDragBoostTick();
    bool isDragBoostRunning() const { return dragBoostTimer_.isActive(); }
    // The placeholder shown while the note is empty; "" removes it.
    void setPlaceholder(const QString& text, const QFont& font, const QColor& color);
    QWidget* placeholderWidget() const;
    // The caret's look in a paragraph holding a block picture: hidden, or
    // drawn at the text line's height by the view itself.
    void applyBlockImageCaretPolicy();
    bool isCaretShrunkToTextLine() const { return shrunkCaretRect_.has_value(); }

    // ---- Spelling ----
    // The three switches; only continuous checking has a checker on Linux,
    // the other two are kept and reported.
    void setSpellCheckingPolicy(const markdown::SpellCheckingPolicy& policy);
    const markdown::SpellCheckingPolicy& spellCheckingPolicy() const { return spellingPolicy_; }
    void toggleContinuousSpellChecking();
    void toggleGrammarChecking();
    void toggleAutomaticSpellingCorrection();
    // The marks' keeper; made on first use, null without a dictionary or
    // while continuous checking is off.
    SpellingMarks* ensureSpellingMarks();
    SpellingMarks* spellingMarks() const { return spelling_; }
    // The context menu: the editing items through the gate and the history,
    // with suggestions for a marked word and the spelling switch; the host's
    // `onBuildContextMenu` may change it (or answer another menu).
    QMenu* buildContextMenu(const QPoint& viewportPoint);
    std::function<QMenu*(QMenu* menu, markdown::TextRange selectedRange)> onBuildContextMenu;

Q_SIGNALS:
    // The drag auto-scroll moved the text; a pending scroll restore gives way.
    void dragAutoScrolled();
    // Find scrolled a match into view; a pending scroll restore gives way too.
    void scrolledToReveal();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void foldSelectionChange();
    QMenu* buildEditingMenu();
    void insertPreservingBlockquote(const QString& text);
    void insertPasted(const QString& text, markdown::TextRange range);
    void updatePointer(const QPoint& viewportPoint);
    void updatePlaceholder();
    QScrollBar* dragScrollBar() const;
    QPointF documentPoint(const QPoint& viewportPoint) const;

    QPointer<NativeTextViewCoordinator> coordinator_;
    CurrentEvent currentEvent_ = CurrentEvent::none;
    std::pair<int, int> lastSelection_{-1, -1};  // position, anchor
    bool dragged_ = false;
    bool settingCaretColor_ = false;
    QPoint pressPoint_;
    // The press was taken by a task box or the paragraph spacing.
    bool pressConsumed_ = false;
    bool pressWasDoubleClick_ = false;
    Qt::KeyboardModifiers pressModifiers_;
    QPoint dragStartGlobal_;
    QTimer dragBoostTimer_;
    PlaceholderLabel* placeholder_ = nullptr;
    std::optional<QRectF> shrunkCaretRect_;  // document coordinates
    markdown::SpellCheckingPolicy spellingPolicy_;
    SpellingMarks* spelling_ = nullptr;
    void didToggleSpelling();
    WideTableOverlays* wideTableOverlays_ = nullptr;
};

}  // namespace editor
