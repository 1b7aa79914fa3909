#pragma once
// The one widget through which a screen embeds the note editor. The host owns
// the note's text; it hands the wrapper every input as one value and calls
// `update` after any change. The wrapper pushes what changed into its text
// view and coordinator, and reports the user's edits back through
// `textEdited` once the event loop turns, so the host's text and the user's
// edits never feed each other. Scroll position and undo history are kept per
// note.
//
// Two sizes: `fitsContent`, as tall as the header plus the laid-out text (the
// host's QScrollArea scrolls the page), and `scrolls`, where the text view
// scrolls itself with room below the last line and an optional centred
// reading column.
#include "editor/EditorHostTypes.h"
#include "markdown/InlineSelectionState.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownEditorServices.h"
#include "markdown/TextRange.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;
class QScrollArea;
class QVariantAnimation;

namespace editor {

class NativeTextView;
class NativeTextViewCoordinator;

class NativeTextViewWrapper : public QWidget {
    Q_OBJECT
public:
    struct Placeholder {
        QString text;
        QFont font;
        QColor color;
    };

    // Everything the host gives, in one value. Bindings are a value here plus
    // a signal for the editor's writes; callbacks may be empty.
    struct Inputs {
        QString text;                   // storage form; edits come back through `textEdited`
        bool isWikiLinkActive = false;  // `wikiLinkActiveChanged`
        std::optional<InlineReplacementRequest> pendingInlineReplacement;  // `inlineReplacementHandled`
        markdown::MarkdownEditorConfiguration configuration =
            markdown::MarkdownEditorConfiguration::defaultConfiguration();
        QString fontName;
        double fontSize = 13;
        std::optional<QString> documentId;
        bool isEditable = true;
        std::function<std::optional<QString>(const QMimeData*)> onPasteImage;
        std::function<void(const QString& id)> onLinkClick;
        std::function<void(const QRectF& rect)> onCaretRectChange;
        std::function<void(const MarkdownTextMutation&)> onTextMutation;
        std::function<QMenu*(QMenu* menu, markdown::TextRange range)> onBuildContextMenu;
        std::function<void(const std::optional<markdown::InlineSelectionState>&)> onInlineSelectionChange;
        std::function<bool(InlinePreviewKey)> onInlinePreviewKey;
        std::function<void(const std::vector<CodeBlockSelection>&)> onCodeBlockSelectionChange;
        std::function<void(const markdown::SpellCheckingPolicy&)> onSpellCheckingPolicyChanged;
        std::optional<Placeholder> placeholder;
        QWidget* header = nullptr;  // the host's; shown above the text while given
        double headerCollapsedHeight = 0;
        bool headerExpanded = true;
        std::optional<QSet<QString>> retainedScrollDocumentIds;  // absent: every note is retained
        std::function<void(const QString& id, double offset)> onPersistScrollOffset;
        std::function<std::optional<double>(const QString& id)> restoreScrollOffset;
        std::function<bool(const QPoint& windowPoint)> isCursorExcluded;
    };

    explicit NativeTextViewWrapper(const Inputs& inputs, QWidget* parent = nullptr);
    // Persists the shown note's scroll offset unless a restore is still armed.
    ~NativeTextViewWrapper() override;

    // One update cycle with the host's current inputs.
    void update(const Inputs& inputs);
    using QWidget::update;  // repaints
    const Inputs& inputs() const { return inputs_; }

    // The editor's name for assistive technology ("Notes" unless given).
    void setAccessibleName(const QString& name);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // In `fitsContent`, at least this tall however short the text (an empty
    // note keeps room to click into); its text still starts at the top.
    void setMinimumFittingHeight(int height);

    // The bottom room below the last line of a scrolling editor, for a
    // content height and a visible height.
    static double resolvedOverscroll(double baseContentHeight, double visibleHeight, double headerHeight,
                                     double lineHeight, const markdown::OverscrollPolicy& policy, bool fitsContent);

    // State the host and the tests read.
    NativeTextView* textView() const { return view_; }
    NativeTextViewCoordinator* coordinator() const { return coordinator_.get(); }
    bool fitsContent() const;
    // Document height with the insets, without overscroll.
    double baseContentHeight() const;
    // Qt is still laying a newly opened note out, in steps after the first
    // screen; heights are estimated from the part laid out until it is done.
    bool isLayingOut() const;
    double activeBottomOverscroll() const { return activeBottomOverscroll_; }
    double headerHeight() const;
    bool isHeaderAnimating() const { return headerAnimationToken_ != headerSettledToken_; }
    static constexpr int kHeaderAnimationMs = 320;
    static constexpr int kHeaderSnapMs = 200;
    // The shown note's vertical offset: the text view's own in `scrolls`, 0
    // in `fitsContent` (the page holds the position there).
    double scrollOffset() const;
    void scrollTo(double y);
    const QHash<QString, double>& scrollOffsets() const { return scrollOffsets_; }
    std::optional<QString> pendingScrollRestoreDocumentId() const { return pendingRestoreDocumentId_; }
    int pendingScrollRestoreAttempts() const { return pendingRestoreAttempts_; }
    bool hasDeferredScrollRestore() const { return deferredRestoreY_.has_value(); }
    // Re-applies the target over the next layout passes (at most 8 within
    // 1 s); a wheel turn, a reveal or a drag cancels it. Not in `fitsContent`.
    void armScrollRestore(double y);
    // Reveals a text range with a margin, in the page for `fitsContent`.
    void revealRange(markdown::TextRange range);

Q_SIGNALS:
    // The user's edit, in storage form, once the event loop turned.
    void textEdited(const QString& text);
    void wikiLinkActiveChanged(bool active);
    // The host clears its request of this id.
    void inlineReplacementHandled(const QUuid& id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reconcileHeader(bool documentChanged);
    double naturalHeaderHeight() const;
    void applyHeaderExpansion();
    void headerContentChanged();
    void adoptSwitchedHeaderHeight();
    void animateHeader(double target);
    void setHeaderHeightNow(double height);
    void headerHeightChanged();
    void pruneRetainedState();
    void applyHeightBehavior(bool force);
    void applyTextInsets();
    void applyEditability();
    void applyPlaceholder();
    void copyCallbacks();
    void switchDocument();
    void performScrollRestore();
    void disarmRestore() { pendingRestoreDocumentId_.reset(); }
    void contentSizeChanged();
    void recalcOverscroll();
    void clampToInsets();
    void centerReadingColumn();
    void applyViewMargins();
    void layoutChildren();
    void caretMoved();
    void applyDeferredRestore();
    QScrollArea* enclosingScrollArea() const;
    double lineHeight() const;

    Inputs inputs_;
    NativeTextView* view_ = nullptr;
    std::unique_ptr<NativeTextViewCoordinator> coordinator_;
    QPointer<QWidget> header_;
    double headerHeight_ = 0;
    std::optional<bool> headerLastExpanded_;
    int headerAnimationToken_ = 0;
    int headerSettledToken_ = 0;
    std::optional<double> headerAnimationTarget_;
    QPointer<QVariantAnimation> headerAnimation_;
    QDeadlineTimer headerSnapUntil_;
    markdown::EditorServiceFingerprints fingerprints_;
    bool didInitialFormatting_ = false;
    bool clamping_ = false;
    bool rebuilding_ = false;
    double activeBottomOverscroll_ = 0;
    int lastWidth_ = -1;
    int minimumFittingHeight_ = 0;
    int readingColumnX_ = 0;
    bool lastWikiLinkActive_ = false;

    // Per note.
    QHash<QString, double> scrollOffsets_;
    std::optional<QString> pendingRestoreDocumentId_;
    int pendingRestoreAttempts_ = 0;
    std::optional<double> deferredRestoreY_;
    int deferredRestorePasses_ = 0;
    QElapsedTimer deferredRestoreClock_;
};

}  // namespace editor
