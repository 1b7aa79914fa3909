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

#include <memory>
#include <optional>
#include <utility>

namespace editor {

class LayoutBridge;
class NativeTextViewCoordinator;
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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void foldSelectionChange();

    QPointer<NativeTextViewCoordinator> coordinator_;
    CurrentEvent currentEvent_ = CurrentEvent::none;
    std::pair<int, int> lastSelection_{-1, -1};  // position, anchor
    bool dragged_ = false;
    bool settingCaretColor_ = false;
    QPoint pressPoint_;
    WideTableOverlays* wideTableOverlays_ = nullptr;
};

}  // namespace editor
