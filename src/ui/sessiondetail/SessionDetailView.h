#pragma once
// The page of one note in the main window: its title, the pills with the My
// notes / Summary switcher, the live lines while it records, the notes editor
// or the summary, and the bottom overlay with the transcript toggle and the
// record control. A view over the inputs its builder hands it; a change of
// one part of them (a statistics update, a new line, a title) comes alone and
// touches only what shows it. It keeps its own values (SessionDetailState)
// between redraws.
#include "editor/NativeTextViewWrapper.h"
#include "ui/main/FocusedActions.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QLineEdit>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace core {
class Clock;
class TextZoom;
}  // namespace core

namespace ui::sessiondetail {

class BottomOverlay;
class LiveStatusLines;
class MentionPicker;
class NoteControls;
class PillsRow;
class SummaryBody;
class TranscriptPanel;

// The title: a frameless serif field. It tells the page when it loses the
// focus or leaves the screen.
class TitleField final : public QLineEdit {
    Q_OBJECT
public:
    explicit TitleField(QWidget* parent = nullptr);

Q_SIGNALS:
    void focusLost();
    void disappeared();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};

class SessionDetailView final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::int64_t kTitleCommitMs = 600;
    static constexpr std::int64_t kLiveTickMs = 1000;
    static constexpr int kColumnMaxWidth = 620;
    static constexpr int kNotesAreaMinimumHeight = 120;

    SessionDetailView(core::Clock& clock, core::TextZoom& zoom, QWidget* parent = nullptr);
    ~SessionDetailView() override;

    // Every redraw: the change reactions run against the previous inputs
    // (none for the first), then the page shows the new ones.
    void setInputs(SessionDetailInputs inputs);
    const SessionDetailInputs& inputs() const { return inputs_; }

    // One part of the inputs changed; only what shows it is drawn again.
    // The same note, changed in its title, its notes or its lines. False, and
    // nothing shown, for another note or any other change: those come with the
    // whole inputs.
    bool setSession(app::SessionSnapshot session);
    // The live statistics: the live lines' warnings and the open statistics.
    void setStats(transcription::SttStats stats);
    // The words heard so far and where they start: the transcript's live lines.
    void setLiveHypotheses(app::TrackTexts texts, app::TrackTimes starts);
    const SessionDetailState& state() const { return state_; }

    void setBodyMode(BodyMode mode);
    void setPanel(bool open);
    // A title still being typed goes to its note now (closing the window,
    // quitting). Destroying the page drops it: call this first.
    void commitPendingTitle();
    // Bold and Italic while the notes editor is shown; none in Summary.
    std::optional<ui::main::NotesFormattingAction> notesFormatting() const;

    // The caret into the notes, at their start or their end, when they are shown.
    void focusNotes(bool atEnd);

    // The mention picker's keys and choice.
    bool handleMentionKey(editor::InlinePreviewKey key);
    void commitMention(const people::Person& person);
    people::PersonList currentMentionMatches() const;

    // The zoom factor and the column's base font size in pixels.
    double zoomFactor() const;
    double basePixelSize() const { return 13 * zoomFactor(); }

    // ---- parts, for tests and the screenshots
    TitleField* titleField() const { return title_; }
    PillsRow* pills() const { return pills_; }
    LiveStatusLines* liveLines() const { return liveLines_; }
    editor::NativeTextViewWrapper* notesEditor() const { return editor_; }
    SummaryBody* summaryBody() const { return summary_; }
    BottomOverlay* overlay() const { return overlay_; }
    TranscriptPanel* transcriptPanel() const { return transcript_; }
    MentionPicker* mentionPicker() const { return picker_; }
    // The menus, popovers and sheets of the pills, the actions and the statistics.
    NoteControls* controls() const { return controls_; }
    // The actions menu's button, for the window's toolbar (deleted with the page).
    QWidget* actionsButton() const;
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* column() const { return column_; }
    // "Note not found" while the page has no note.
    QLabel* missingNote() const { return missing_; }

Q_SIGNALS:
    // Whether Bold and Italic are offered changed.
    void notesFormattingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void seed();
    // The same note again, changed elsewhere: its new title and a summary on its way are shown.
    void followArrivals(const SessionDetailInputs& previous);
    // A title given elsewhere, unless one is being typed here.
    void followTitle(const sessions::Session& was, const sessions::Session& now);
    // Notes changed elsewhere while every keystroke here was already handed over.
    void adoptNotes(const sessions::Session& was, const sessions::Session& now);
    void showLiveLines();
    void render(bool animated);
    void commit(const QString& draft, const QString& id, const QString& seeded);
    void commitTitle();
    void disappearingCommit();
    void scheduleTitleCommit(const QString& text);
    void cancelTitleCommit();
    void notesEdited(const QString& text);
    // Hands the editor its current inputs: one update cycle.
    void updateEditor();
    void mentionChanged(const std::optional<markdown::InlineSelectionState>& state);
    void updatePicker();
    void applyZoom();
    void scheduleLiveTick();
    void liveTick();
    void panelChanged(bool open);
    QString sessionID() const;

    core::Clock& clock_;
    core::TextZoom& zoom_;
    SessionDetailInputs inputs_;
    SessionDetailState state_;
    bool hasInputs_ = false;
    bool seedOnShow_ = false;
    std::optional<std::uint64_t> liveTimer_;

    QScrollArea* scroll_;
    QLabel* missing_;
    QWidget* column_;
    TitleField* title_;
    PillsRow* pills_;
    LiveStatusLines* liveLines_;
    QStackedWidget* body_;
    QWidget* notesBody_;
    QWidget* summaryPage_;
    // The editor's inputs, the page's copy of its bindings.
    editor::NativeTextViewWrapper::Inputs editorInputs_;
    editor::NativeTextViewWrapper* editor_;
    MentionPicker* picker_;
    SummaryBody* summary_;
    BottomOverlay* overlay_;
    TranscriptPanel* transcript_;
    NoteControls* controls_;
};

}  // namespace ui::sessiondetail
