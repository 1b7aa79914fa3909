/*
 * Builds the note page and keeps it in step with its inputs. setInputs takes a whole new set: it
 * seeds the page's own state when the note changes, merges what arrived when it does not, and lets
 * render pass the result to the child widgets. setSession, setStats and setLiveHypotheses are
 * narrower ways in that redraw just what reads the changed value. User edits are kept in state_
 * and editorInputs_ first and then leave through the input callbacks, which may hand in new inputs
 * before they return.
 */
#include "ui/sessiondetail/SessionDetailView.h"

#include "core/Clock.h"
#include "core/TextZoom.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "markdown/EditorNotificationCenter.h"
#include "people/PeopleLinkResolver.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/sessiondetail/BottomOverlay.h"
#include "ui/sessiondetail/LiveStatusLines.h"
#include "ui/sessiondetail/MentionPicker.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"
#include "ui/sessiondetail/PillsRow.h"
#include "ui/sessiondetail/SummaryBody.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cmath>

namespace ui::sessiondetail {

namespace {

QFont titleFont(double zoom) {
    // The serif design of the system font: DejaVu Serif on Debian.
    QFont f(QStringLiteral("DejaVu Serif"));
    f.setStyleHint(QFont::Serif);
    // Example: a zoom factor of 1.25 gives 30 px. The floor of 1 is there because Qt refuses a
    // pixel size of zero or less.
    f.setPixelSize(qMax(1, qRound(24 * zoom)));
    return f;
}

// The notes editor as the page first makes it, before it has a note.
editor::NativeTextViewWrapper::Inputs firstEditorInputs() {
    editor::NativeTextViewWrapper::Inputs in;
    in.configuration = notesEditorConfiguration();
    in.fontName = ui::common::uiFont(16).family();
    in.fontSize = 16;
    return in;
}

}  // namespace

// ---- the title field

TitleField::TitleField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("titleField"));
    setAccessibleName(QStringLiteral("Title"));
    setFrame(false);
    setPlaceholderText(kDefaultNoteTitle);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ui::common::color(core::theme::palette::text));
    pal.setColor(QPalette::PlaceholderText, ui::common::color(core::theme::palette::mutedText));
    setPalette(pal);
    setTextMargins(0, 0, 0, 0);
}

void TitleField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    Q_EMIT focusLost();
}

void TitleField::hideEvent(QHideEvent* event) {
    QLineEdit::hideEvent(event);
    // A hide the program causes, of the field or of a widget around it, counts as disappearing.
    // One from the window system, such as minimising, does not.
    if (!event->spontaneous()) Q_EMIT disappeared();
}

// ---- the page

SessionDetailView::SessionDetailView(core::Clock& clock, core::TextZoom& zoom, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      zoom_(zoom),
      scroll_(new QScrollArea),
      missing_(new QLabel(QStringLiteral("Note not found"))),
      column_(new QWidget),
      title_(new TitleField),
      pills_(new PillsRow),
      liveLines_(new LiveStatusLines),
      body_(new QStackedWidget),
      notesBody_(new QWidget),
      summaryPage_(new QWidget),
      editorInputs_(firstEditorInputs()),
      editor_(new editor::NativeTextViewWrapper(editorInputs_)),
      picker_(new MentionPicker),
      summary_(new SummaryBody),
      overlay_(nullptr),
      transcript_(nullptr),
      controls_(nullptr) {
    setObjectName(QStringLiteral("notePage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    outer->addWidget(missing_);
    missing_->setObjectName(QStringLiteral("noteMissing"));
    missing_->setAlignment(Qt::AlignCenter);
    missing_->setFont(ui::common::uiFont(15, QFont::DemiBold));
    missing_->setAccessibleName(missing_->text());
    missing_->setToolTip(QStringLiteral("It may have been deleted."));
    missing_->hide();
    scroll_->setFrameStyle(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    ui::common::useOverlayScrollers(scroll_);

    // The column: at most 620 px, centred, padded 24 / 10 / 24 / 142 so its end
    // scrolls clear of the overlay.
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(0);
    centre->addWidget(column_, 1);
    centre->addStretch(0);
    column_->setObjectName(QStringLiteral("noteColumn"));
    column_->setMaximumWidth(kColumnMaxWidth);
    auto* stack = new QVBoxLayout(column_);
    // The notes editor keeps room for hanging list markers on both sides of
    // its text; everything else is indented by that much, so all start 24 px in.
    const int hang = kNotesHangMargin;
    stack->setContentsMargins(24 - hang, 10, 24 - hang, 142);
    stack->setSpacing(0);
    auto* header = new QWidget;
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(hang, 0, hang, 0);
    headerColumn->setSpacing(0);
    headerColumn->addWidget(title_);
    headerColumn->addSpacing(14);
    headerColumn->addWidget(pills_);
    headerColumn->addWidget(liveLines_);
    stack->addWidget(header);
    stack->addSpacing(26);
    stack->addWidget(body_);
    stack->addStretch(1);
    scroll_->setWidget(page);

    auto* notesColumn = new QVBoxLayout(notesBody_);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->addWidget(editor_);
    notesColumn->addStretch(1);
    // A click anywhere in the notes area, or in the page below it, puts the
    // caret into the notes.
    for (QWidget* area : {notesBody_, column_, page}) area->installEventFilter(this);
    picker_->setParent(notesBody_);
    picker_->hide();
    body_->addWidget(notesBody_);
    // The summary's heading marks hang in its own gutter, which the hang room holds.
    auto* summaryColumn = new QVBoxLayout(summaryPage_);
    summaryColumn->setContentsMargins(0, 0, 0, 0);
    summaryColumn->addWidget(summary_);
    body_->addWidget(summaryPage_);
    liveLines_->hide();

    overlay_ = new BottomOverlay(state_, this);
    overlay_->raise();
    transcript_ = new TranscriptPanel(state_);
    overlay_->setPanelContent(transcript_);
    transcript_->onHide = [this] { setPanel(false); };
    controls_ = new NoteControls(this, pills_, inputs_, state_, clock_);
    // The panel's header opens the controls' popovers under its icons and
    // shares the actions menu's copy tick.
    transcript_->onStatsClicked = [this](QWidget* anchor) { controls_->setStatsShown(!state_.showStats, anchor); };
    transcript_->onDevStatsClicked = [this](QWidget* anchor) {
        controls_->setDevStatsShown(!state_.showDevStats, anchor);
    };
    transcript_->onCopied = [this] { controls_->transcriptCopied(); };
    connect(controls_, &NoteControls::copyMarkersChanged, transcript_, &TranscriptPanel::updateCopyTick);

    // The title.
    connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Qt sends textEdited for typing but not for setText, so filling the field from a note
        // starts no commit.
        state_.titleDraft = text;
        scheduleTitleCommit(text);
    });
    connect(title_, &QLineEdit::returnPressed, this, [this] {
        commitTitle();
        focusNotes(false);
    });
    connect(title_, &TitleField::focusLost, this, &SessionDetailView::commitTitle);
    connect(title_, &TitleField::disappeared, this, &SessionDetailView::disappearingCommit);

    // The body.
    connect(pills_, &PillsRow::modeChosen, this, &SessionDetailView::setBodyMode);
    summary_->setCurrentMode([this] { return state_.bodyMode; });
    summary_->setStatusIndent(kNotesHangMargin);
    editor_->setAccessibleName(QStringLiteral("My notes"));
    // The editor writes its bindings back once the loop turned; the page keeps
    // its copy and hands it on, an echo that rebuilds nothing.
    connect(editor_, &editor::NativeTextViewWrapper::textEdited, this, [this](const QString& text) {
        // The new text has to be in editorInputs_ before notesEdited runs: its callback may lead
        // back into render, which would otherwise put the old text into the editor.
        editorInputs_.text = text;
        notesEdited(text);
        updateEditor();
    });
    connect(editor_, &editor::NativeTextViewWrapper::wikiLinkActiveChanged, this, [this](bool active) {
        editorInputs_.isWikiLinkActive = active;
        updateEditor();
    });
    connect(editor_, &editor::NativeTextViewWrapper::inlineReplacementHandled, this, [this](const QUuid& id) {
        // An answer to an earlier request must not clear a newer one that is still waiting.
        if (!editorInputs_.pendingInlineReplacement || editorInputs_.pendingInlineReplacement->id != id) return;
        editorInputs_.pendingInlineReplacement.reset();
        state_.pendingMention.reset();
        updateEditor();
    });
    editorInputs_.onInlineSelectionChange = [this](const std::optional<markdown::InlineSelectionState>& s) {
        mentionChanged(s);
    };
    editorInputs_.onCaretRectChange = [this](const QRectF& rect) {
        state_.mentionRect = rect;
        updatePicker();
    };
    editorInputs_.onInlinePreviewKey = [this](editor::InlinePreviewKey key) { return handleMentionKey(key); };
    editorInputs_.onLinkClick = [this](const QString& target) {
        const std::optional<QString> id = mentionedPersonID(target);
        if (id && inputs_.onOpenPerson) runInputCallback(inputs_.onOpenPerson, *id);
    };
    connect(picker_, &MentionPicker::chosen, this, [this](int row) {
        const people::PersonList matches = currentMentionMatches();
        if (row >= 0 && std::size_t(row) < matches.size()) commitMention(matches[std::size_t(row)]);
    });

    // The overlay.
    overlay_->onGenerate = [this] {
        setBodyMode(BodyMode::summary);
        if (inputs_.onGenerateSummary) runInputCallback(inputs_.onGenerateSummary);
    };
    overlay_->onPanelChanged = [this](bool open) { panelChanged(open); };

    state_.zoomLevel = zoom_.level();
    connect(&zoom_, &core::TextZoom::levelChanged, this, [this](int level) {
        state_.zoomLevel = level;
        applyZoom();
    });
    applyZoom();
}

SessionDetailView::~SessionDetailView() {
    // The field still reports hiding and focus loss while QWidget's destructor
    // hides this page, when nothing of the page is left to commit with; a
    // title still being typed is the owner's to settle first.
    disconnect(title_, nullptr, this, nullptr);
    // Goes by hand because inputs_ and state_, which it was given, are destroyed as members before
    // QWidget deletes its remaining children.
    delete controls_;
    if (liveTimer_) clock_.cancel(*liveTimer_);
    cancelTitleCommit();
}

QString SessionDetailView::sessionID() const { return inputs_.session ? inputs_.session->id : QString(); }

double SessionDetailView::zoomFactor() const { return core::TextZoom::factorFor(state_.zoomLevel); }

// Derives the fonts and the notes' minimum height from the zoom factor. The height is the larger
// of three lines and the fixed floor: with a floor of 120, a line spacing of 25 px asks for 75 and
// gets 120, while 45.5 px asks for 136.5 and gets 137.
void SessionDetailView::applyZoom() {
    const double z = zoomFactor();
    column_->setFont(ui::common::uiFont(13 * z));
    title_->setFont(titleFont(z));
    const QFont body = ui::common::uiFont(16 * z);
    editorInputs_.fontName = body.family();
    editorInputs_.fontSize = 16 * z;
    editorInputs_.placeholder = editor::NativeTextViewWrapper::Placeholder{
        QStringLiteral("Add notes\u2026"), body, ui::common::color(core::theme::palette::mutedText)};
    // Room for three lines, and at least 120 px, even while the notes are
    // empty, so there is something to click into. (Not a widget minimum: that
    // would replace the editor's own, its text's height, and let the page
    // squeeze it.)
    editor_->setMinimumFittingHeight(
        std::max(kNotesAreaMinimumHeight, int(std::ceil(3 * QFontMetricsF(body).lineSpacing()))));
    if (hasInputs_)
        render(false);
    else
        updateEditor();
}

// The first set seeds the page and draws it without animation. Later ones are compared with the
// set before: another note id seeds again, the same id keeps the page's own values and merges what
// is new. render comes last, when the mode, drafts and panel are settled.
void SessionDetailView::setInputs(SessionDetailInputs next) {
    SessionDetailInputs previous = std::exchange(inputs_, std::move(next));
    if (!hasInputs_) {
        hasInputs_ = true;
        people::PeopleLinkResolver::shared().update(inputs_.people);
        seed();
        render(false);
        return;
    }
    const QString before = previous.session ? previous.session->id : QString();
    if (before != sessionID()) {
        // A title typed for the previous note goes to it, never to this one.
        cancelTitleCommit();
        // inputs_ is already the new set here, so the rename leaves through the new onRename, but
        // with the old note's id and the title that note was seeded with.
        commit(state_.titleDraft, before, state_.seededTitle);
        seed();
        state_.didCopyTranscript = false;
        state_.didCopyFromMenu = false;
        ++state_.copyGeneration;
    } else if (previous.session && inputs_.session) {
        // Notes first: followArrivals asks whether the draft is empty, and notes that arrive
        // together with a summary must keep the page on the notes.
        adoptNotes(*previous.session, *inputs_.session);
        followArrivals(previous);
    }
    // Just the step into recording opens the panel, so one the user closed stays closed when
    // further live inputs come in.
    if (inputs_.isLive && !previous.isLive) setPanel(true);
    if (inputs_.people != previous.people) people::PeopleLinkResolver::shared().update(inputs_.people);
    render(true);
}

// A shorter way for a new snapshot of the shown note. False means nothing was taken over and the
// caller has to use setInputs: there are no inputs yet, the snapshot is null or of another note,
// or it differs in more than the fields handled here.
bool SessionDetailView::setSession(app::SessionSnapshot session) {
    if (!hasInputs_ || !session || sessionID() != session->id) return false;
    if (session == inputs_.session) return true;
    const sessions::Session& was = *inputs_.session;
    const sessions::Session& now = *session;
    // Beyond the title, the notes and the lines (with the edit's time and
    // device, which nothing here shows), the whole inputs are drawn again.
    sessions::Session rest = was;  // the lines are shared, not copied
    rest.title = now.title;
    rest.notes = now.notes;
    const bool linesChanged = !(was.segments == now.segments);
    rest.segments = now.segments;
    rest.editedAt = now.editedAt;
    rest.editDeviceId = now.editDeviceId;
    if (!(rest == now)) return false;
    // previous keeps the old snapshot alive, and with it what `was` refers to, for the comparisons
    // below.
    const app::SessionSnapshot previous = std::exchange(inputs_.session, std::move(session));
    if (previous->title != inputs_.session->title) followTitle(*previous, *inputs_.session);
    if (previous->notes != inputs_.session->notes) {
        adoptNotes(*previous, *inputs_.session);
        // render is not called on this path, so the adopted text has to be pushed to the editor
        // here.
        updateEditor();
    }
    if (linesChanged) {
        // What reads the lines: the transcript, the pills' and the overlay's
        // offers of a summary and the summary's empty text (these three only
        // whether there are any), and the statistics.
        const double z = zoomFactor();
        // Going from no lines to one redraws these three; going from one to two leaves them alone.
        if (previous->segments.empty() != inputs_.session->segments.empty()) {
            pills_->setInputs(inputs_, state_.bodyMode, clock_.now(), true);
            summary_->setInputs(inputs_, state_.bodyMode, z);
            overlay_->setInputs(inputs_);
        }
        transcript_->setInputs(inputs_, z);
    }
    controls_->refresh();
    return true;
}

void SessionDetailView::setStats(transcription::SttStats stats) {
    if (stats == inputs_.stats) return;
    inputs_.stats = std::move(stats);
    if (!hasInputs_ || !inputs_.session) return;
    showLiveLines();
    controls_->refreshStatistics();
}

void SessionDetailView::setLiveHypotheses(app::TrackTexts texts, app::TrackTimes starts) {
    if (texts == inputs_.liveHypotheses && starts == inputs_.liveHypothesisStarts) return;
    inputs_.liveHypotheses = std::move(texts);
    inputs_.liveHypothesisStarts = std::move(starts);
    if (!hasInputs_ || !inputs_.session) return;
    transcript_->setLiveHypotheses(inputs_.liveHypotheses, inputs_.liveHypothesisStarts);
}

// Takes over newly stored notes unless the user has typed past the old ones. Stored text going
// from "a" to "b" turns a draft "a" into "b", while a draft "ax" stays. The editor sees the result
// when the caller goes on to updateEditor or render.
void SessionDetailView::adoptNotes(const sessions::Session& was, const sessions::Session& now) {
    if (was.notes != now.notes && state_.draftNotes == was.notes) {
        state_.draftNotes = now.notes;
        editorInputs_.text = state_.draftNotes;
    }
}

// Adopts a title changed elsewhere unless the user is at the field: it has the focus, a commit is
// pending, or the draft no longer matches the old title. From "New note" to "Budget", an untouched
// empty draft matches the old display text and becomes "Budget".
void SessionDetailView::followTitle(const sessions::Session& was, const sessions::Session& now) {
    // The summary names the meeting, a rename in the list.
    const bool typing =
        title_->hasFocus() || state_.titleCommit || state_.titleDraft.trimmed() != displayedTitle(was.title).trimmed();
    if (was.title != now.title && !typing) {
        state_.titleDraft = displayedTitle(now.title);
        state_.seededTitle = now.title;
        if (title_->text() != state_.titleDraft) title_->setText(state_.titleDraft);
    }
}

void SessionDetailView::followArrivals(const SessionDetailInputs& previous) {
    const sessions::Session& was = *previous.session;
    const sessions::Session& now = *inputs_.session;
    followTitle(was, now);
    // A summary being made, or arriving, while the page shows empty notes: the
    // page turns to it, as the user would.
    const bool summaryArrives = (!was.summary && now.summary) || (!previous.isSummarizing && inputs_.isSummarizing);
    // Draft notes of spaces alone count as empty. The mode is set directly, without setBodyMode,
    // because setInputs renders right after this.
    if (summaryArrives && state_.bodyMode == BodyMode::notes && state_.draftNotes.trimmed().isEmpty()) {
        state_.bodyMode = BodyMode::summary;
        lastBodyMode().insert(now.id, state_.bodyMode);
        // notesFormatting returns nothing while the summary shows, so a change of mode has to be
        // announced.
        Q_EMIT notesFormattingChanged();
    }
}

// Starts the page's own values over from the shown note: notes, title, search, panel and mode.
// Without a note everything stays as it was.
void SessionDetailView::seed() {
    if (!inputs_.session) return;
    const sessions::Session& s = *inputs_.session;
    state_.draftNotes = s.notes;
    // Another note switches the editor at once, with its own history and place.
    editorInputs_.text = s.notes;
    editorInputs_.documentId = s.id;
    editorInputs_.pendingInlineReplacement.reset();
    state_.pendingMention.reset();
    state_.titleDraft = displayedTitle(s.title);
    title_->setText(state_.titleDraft);
    state_.seededTitle = s.title;
    state_.isFinding = false;
    state_.findQuery.clear();
    state_.transcriptScrolledUp = false;
    overlay_->setPanel(inputs_.isLive, false);
    const std::optional<BodyMode> remembered =
        lastBodyMode().contains(s.id) ? std::optional(lastBodyMode().value(s.id)) : std::nullopt;
    // A remembered summary counts only if there is a summary, an error or one being made to show.
    // If the page was left on a summary that is now gone, it opens on the notes, and the insert
    // below overwrites the memory.
    if (remembered && (*remembered == BodyMode::notes || s.summary || s.summaryError || inputs_.isSummarizing))
        state_.bodyMode = *remembered;
    else
        state_.bodyMode = s.summary ? BodyMode::summary : BodyMode::notes;
    lastBodyMode().insert(s.id, state_.bodyMode);
    Q_EMIT notesFormattingChanged();
}

// Passes inputs_ and state_ on to the child widgets. Without a note only the message shows and the
// children keep what they last had.
void SessionDetailView::render(bool animated) {
    const double z = zoomFactor();
    const bool found = inputs_.session != nullptr;
    missing_->setVisible(!found);
    scroll_->setVisible(found);
    overlay_->setVisible(found);
    if (!found) return;
    pills_->setInputs(inputs_, state_.bodyMode, clock_.now(), animated);
    showLiveLines();
    scheduleLiveTick();
    body_->setCurrentWidget(state_.bodyMode == BodyMode::summary ? summaryPage_ : notesBody_);
    // applyZoom has set the placeholder since the constructor, so there is one to change here; it
    // also puts back the idle wording, which this line corrects for a live note.
    editorInputs_.placeholder->text =
        inputs_.isLive ? QStringLiteral("Jot notes during the meeting\u2026") : QStringLiteral("Add notes\u2026");
    editorInputs_.placeholder->color = ui::common::color(core::theme::palette::mutedText);
    updateEditor();
    summary_->setInputs(inputs_, state_.bodyMode, z);
    overlay_->setInputs(inputs_);
    overlay_->raise();
    transcript_->setInputs(inputs_, z);
    controls_->refresh();
    updatePicker();
}

void SessionDetailView::showLiveLines() {
    const bool statusLines = inputs_.isLive || inputs_.recoveredAfterCrash;
    liveLines_->setVisible(statusLines);
    if (statusLines) liveLines_->setLines(liveStatusLines(inputs_, clock_.now()), zoomFactor());
}

QWidget* SessionDetailView::actionsButton() const { return controls_->actionsButton(); }

// ---- the title

void SessionDetailView::commit(const QString& draft, const QString& id, const QString& seeded) {
    // Compares with the title the field was seeded with, so an untouched or emptied field sends no
    // rename.
    const QString trimmed = draft.trimmed();
    if (trimmed.isEmpty() || trimmed == seeded) return;
    // A copy: `id` may be the shown note's, which the rename can replace.
    const QString renamed = id;
    if (inputs_.onRename) runInputCallback(inputs_.onRename, renamed, trimmed);
    // The draft may belong to a note just left, or the callback may have changed the note; the
    // seed is the shown note's alone.
    if (renamed == sessionID()) state_.seededTitle = trimmed;
}

// Ends the editing of the title at once. An empty or unchanged draft is not sent; the field goes
// back to the stored title, so a cleared "Budget" reads "Budget" again.
void SessionDetailView::commitTitle() {
    cancelTitleCommit();
    if (!inputs_.session) return;
    const QString trimmed = state_.titleDraft.trimmed();
    if (trimmed.isEmpty() || trimmed == inputs_.session->title) {
        state_.titleDraft = displayedTitle(inputs_.session->title);
        if (title_->text() != state_.titleDraft) title_->setText(state_.titleDraft);
        return;
    }
    if (inputs_.onRename) runInputCallback(inputs_.onRename, inputs_.session->id, trimmed);
    state_.seededTitle = trimmed;
}

void SessionDetailView::disappearingCommit() {
    cancelTitleCommit();
    if (inputs_.session) commit(state_.titleDraft, inputs_.session->id, state_.seededTitle);
}

// For use before the page is destroyed, as the destructor cancels a pending commit without sending
// it.
void SessionDetailView::commitPendingTitle() { disappearingCommit(); }

// The id is cleared as well: followTitle takes a set titleCommit as a sign of typing.
void SessionDetailView::cancelTitleCommit() {
    if (state_.titleCommit) clock_.cancel(*state_.titleCommit);
    state_.titleCommit.reset();
}

// Restarts the delay at each edit, so a word typed quickly makes one rename, not one per letter.
// The id and stored title are copied now, which ties the rename to the note that was typed in.
void SessionDetailView::scheduleTitleCommit(const QString& text) {
    cancelTitleCommit();
    if (!inputs_.session) return;
    const QString id = inputs_.session->id;
    const QString stored = inputs_.session->title;
    state_.titleCommit = clock_.schedule(kTitleCommitMs, this, [this, text, id, stored] {
        // Cleared before commit, because the timer is spent and new inputs coming out of the
        // rename must not find it pending.
        state_.titleCommit.reset();
        commit(text, id, stored);
    });
}

// ---- the body

void SessionDetailView::setBodyMode(BodyMode mode) {
    const bool changed = state_.bodyMode != mode;
    state_.bodyMode = mode;
    if (changed && inputs_.session) lastBodyMode().insert(inputs_.session->id, mode);
    render(true);
    if (changed) Q_EMIT notesFormattingChanged();
}

std::optional<ui::main::NotesFormattingAction> SessionDetailView::notesFormatting() const {
    if (state_.bodyMode != BodyMode::notes || !inputs_.session) return std::nullopt;
    // The actions capture nothing of the page, so they stay callable after it is gone.
    return ui::main::NotesFormattingAction{
        [] { markdown::EditorNotificationCenter::shared().post(kNotesApplyBold); },
        [] { markdown::EditorNotificationCenter::shared().post(kNotesApplyItalic); },
    };
}

// Hands over the whole set each time, so a field left stale in editorInputs_ could overwrite what
// the editor has; callers set their field first.
void SessionDetailView::updateEditor() { editor_->update(editorInputs_); }

void SessionDetailView::focusNotes(bool atEnd) {
    if (state_.bodyMode != BodyMode::notes || !inputs_.session) return;
    QTextEdit* view = editor_->textView();
    QTextCursor c = view->textCursor();
    c.movePosition(atEnd ? QTextCursor::End : QTextCursor::Start);
    view->setTextCursor(c);
    view->setFocus(Qt::OtherFocusReason);
}

bool SessionDetailView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && state_.bodyMode == BodyMode::notes &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Only below the title and the pills: the notes and what follows them.
        auto* area = static_cast<QWidget*>(watched);
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (body_->mapFrom(area, at).y() >= 0) {
            focusNotes(true);
            // Without this the press would travel on to the parent area, which has the same
            // filter, and be handled a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The constructor's own setPalette already arrives here, when overlay_, transcript_ and controls_
// are still null; the hasInputs_ test keeps render from running on them.
void SessionDetailView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new look: the placeholder's colour and the page's own colours with it.
    if (event->type() == QEvent::PaletteChange && hasInputs_) render(false);
}

void SessionDetailView::notesEdited(const QString& text) {
    state_.draftNotes = text;
    // Handed over at once when it differs from the stored notes; the receiver saves with its own delay.
    if (inputs_.session && text != inputs_.session->notes && inputs_.onNotesChange)
        runInputCallback(inputs_.onNotesChange, text);
}

// ---- mentions

void SessionDetailView::mentionChanged(const std::optional<markdown::InlineSelectionState>& s) {
    // Other kinds of selection count as no mention. The highlighted row starts at the top again,
    // as a changed link can bring a different list.
    state_.mentionState = s && s->kind == markdown::InlineSelectionKind::wikiLink ? s : std::nullopt;
    state_.mentionIndex = 0;
    updatePicker();
}

people::PersonList SessionDetailView::currentMentionMatches() const {
    return mentionMatches(inputs_, state_.mentionState);
}

void SessionDetailView::updatePicker() {
    const people::PersonList matches = state_.mentionState ? currentMentionMatches() : people::PersonList{};
    if (matches.empty() || state_.bodyMode != BodyMode::notes) {
        picker_->hide();
        return;
    }
    picker_->setMatches(matches, state_.mentionIndex);
    const QPoint origin = editor_->pos();
    // Editor and picker share notesBody_ as parent, so the editor's position is the offset. With
    // the editor at (0, 0), a caret rectangle with left -3 and bottom 40 puts the picker at (0,
    // 44).
    picker_->move(origin.x() + int(std::max<qreal>(state_.mentionRect.left(), 0)),
                  origin.y() + int(state_.mentionRect.bottom()) + 4);
    picker_->show();
    picker_->raise();
}

// True means the picker used the key; false, with no mention or no match, leaves it to the editor.
// The highlight stops at the ends: with three matches, moving down from row 2 stays on row 2.
bool SessionDetailView::handleMentionKey(editor::InlinePreviewKey key) {
    using editor::InlinePreviewKey;
    const people::PersonList matches = currentMentionMatches();
    const int n = int(matches.size());
    if (!state_.mentionState || n == 0) return false;
    switch (key) {
    case InlinePreviewKey::moveUp: state_.mentionIndex = std::max(state_.mentionIndex - 1, 0); break;
    case InlinePreviewKey::moveDown: state_.mentionIndex = std::min(state_.mentionIndex + 1, n - 1); break;
    case InlinePreviewKey::confirm:
    case InlinePreviewKey::confirmAndOpen:
        // The list may have grown shorter since the row was highlighted: index 4 with two matches
        // commits row 1.
        commitMention(matches[std::size_t(std::min(n - 1, state_.mentionIndex))]);
        return true;
    // Without a mention state updatePicker hides the list, and it stays hidden until the editor
    // reports a link again.
    case InlinePreviewKey::cancel: state_.mentionState.reset(); break;
    }
    updatePicker();
    return true;
}

void SessionDetailView::commitMention(const people::Person& person) {
    if (!state_.mentionState || !inputs_.session) return;
    // The selection is read here, before the mention state is dropped. The request gets a new id,
    // which the editor gives back in inlineReplacementHandled to have it cleared.
    state_.pendingMention = editor::InlineReplacementRequest{
        QUuid::createUuid(), inputs_.session->id, state_.mentionState->selection, mentionStorageForm(person), false};
    state_.mentionState.reset();
    editorInputs_.pendingInlineReplacement = state_.pendingMention;
    updateEditor();
    updatePicker();
}

// ---- the overlay and the live lines

void SessionDetailView::setPanel(bool open) { overlay_->setPanel(open); }

void SessionDetailView::panelChanged(bool open) {
    transcript_->setOpen(open);
    if (open) return;
    state_.isFinding = false;
    state_.findQuery.clear();
    state_.findCursor = 0;
}

// Brings the timer in line with what is wanted, so render, showEvent and hideEvent can call it in
// any order and at most one timer runs.
void SessionDetailView::scheduleLiveTick() {
    // The live lines are read again every second, only while recording and on screen.
    const bool wanted = inputs_.isLive && isVisible();
    if (!wanted && liveTimer_) {
        clock_.cancel(*liveTimer_);
        liveTimer_.reset();
    }
    if (wanted && !liveTimer_) liveTimer_ = clock_.schedule(kLiveTickMs, this, [this] { liveTick(); });
}

void SessionDetailView::liveTick() {
    // The timer has fired and its id is spent; unless it is cleared, scheduleLiveTick would take
    // it for a running one and the ticks would stop.
    liveTimer_.reset();
    if (inputs_.isLive) liveLines_->setLines(liveStatusLines(inputs_, clock_.now()), zoomFactor());
    scheduleLiveTick();
}

void SessionDetailView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    overlay_->place(size());
}

void SessionDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    if (seedOnShow_ && hasInputs_) {
        // A page that was hidden starts over like a new one, from the latest inputs. A title typed
        // before was already handled when the field hid together with the page.
        seedOnShow_ = false;
        people::PeopleLinkResolver::shared().update(inputs_.people);
        seed();
        render(false);
    }
    overlay_->place(size());
    scheduleLiveTick();
}

void SessionDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // The next show seeds again; the live timer stops with the page out of sight.
    seedOnShow_ = true;
    scheduleLiveTick();
}

}  // namespace ui::sessiondetail

#include "moc_SessionDetailView.cpp"  // meta-object code, compiled with this file
