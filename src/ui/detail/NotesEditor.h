#pragma once
// The page's notes editor: the note's Markdown in live preview, as tall as its
// text (the page scrolls, not the editor). The page talks to it only through
// this class: text in and out, the placeholder, the font size, the wiki link
// under the caret with its rectangle, a replacement of that link, keys while a
// link is open, clicks on links, and Bold and Italic through the editor bus.
//
// What stands behind it for now is a QTextEdit styled by src/editor's live
// preview over the notes configuration; the native editor host replaces that
// backing widget here without the page changing (docs/note-page.md).
#include "markdown/EditorNotificationCenter.h"
#include "markdown/InlineSelectionState.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/WikiLinkDocument.h"
#include "ui/detail/SessionDetailInputs.h"

#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

namespace editor {
struct BaseStyle;
}

namespace ui::detail {

// The keys the editor offers its host while a link is open.
enum class InlinePreviewKey { moveUp, moveDown, confirm, confirmAndOpen, cancel };

inline const QString kNotesApplyBold = QStringLiteral("ai.quillmere.notes.applyBold");
inline const QString kNotesApplyItalic = QStringLiteral("ai.quillmere.notes.applyItalic");

// The one configuration of every notes editor, made on first use.
const markdown::MarkdownEditorConfiguration& notesEditorConfiguration();

class NotesTextView;

class NotesEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 120;
    // Room left of the text column where list markers hang.
    static constexpr int kHangMargin = 16;

    explicit NotesEditor(QWidget* parent = nullptr);
    ~NotesEditor() override;

    // ---- what the host gives
    // Replaces the note's text, in its stored form (no change is reported);
    // the same text changes nothing.
    void setText(const QString& text);
    // The stored form: links with their targets ("[[name|person:…]]").
    QString text() const;
    // What the editor shows: links by their names alone.
    QString displayText() const { return display_; }
    void setPlaceholder(const QString& placeholder);
    QString placeholder() const;
    void setFontPixels(double pixels);
    double fontPixels() const { return fontPixels_; }
    void setDocumentId(const QString& id) { documentId_ = id; }
    // Whether the host has a link open; the editor offers it the keys only then.
    void setLinkActive(bool active) { linkActive_ = active; }
    // Replaces the link the request names, once per request.
    void applyReplacement(const InlineReplacementRequest& request);
    void focusEditor();

    // ---- what the editor reports
    std::function<void(const QString& text)> onChange;
    std::function<void(const QString& target)> onLinkClick;
    std::function<void(const QRectF& rect)> onCaretRectChange;  // in this widget's coordinates
    std::function<void(const std::optional<markdown::InlineSelectionState>& state)> onInlineSelectionChange;
    std::function<bool(InlinePreviewKey key)> onInlinePreviewKey;

    // Tests and the screenshots.
    QTextEdit* textView() const;

private:
    friend class NotesTextView;
    void contentsChanged(int position, int removed, int added);
    void caretMoved();
    void reportInlineSelection();
    void restyleAround(const std::vector<markdown::TextRange>& ranges);
    void restyleAll();
    void applyFormatting(const QString& marker);
    void fitHeight();
    void undoStep(bool redo);
    void showStorage(const QString& storage, int caret);
    std::optional<QString> linkTargetAt(int position) const;

    NotesTextView* view_;
    std::unique_ptr<editor::BaseStyle> base_;
    markdown::EditorBusSubscription bus_;
    QString text_;     // the stored form, as last handed over or given
    QString display_;  // the document's text
    markdown::WikiLinkDocument links_;
    QString documentId_;
    QString placeholder_;
    double fontPixels_ = 16;
    bool linkActive_ = false;
    bool styling_ = false;
    int lastCaretBlock_ = -1;
    std::optional<markdown::InlineSelectionState> inlineSelection_;
    QUuid lastReplacement_;
    // The editor's own history: restyles change formats only and are no steps.
    struct Snapshot {
        QString text;
        int caret = 0;
    };
    std::vector<Snapshot> undo_;
    std::vector<Snapshot> redo_;
    bool typingRun_ = false;
    bool restoring_ = false;
};

// The wiki link or image embed around `caret` in `text`, when the caret is
// inside one (after its "[[" and at most at its "]]"), on one line.
std::optional<markdown::InlineSelectionState> inlineSelectionAt(const QString& text, qsizetype caret);

}  // namespace ui::detail
