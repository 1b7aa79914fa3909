// The actions menu of the note page: its items, the two copies and their
// tick, the export, the share-link sheet and the diagnostics sheet.
#include "account/AccountManager.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "markdown/RichPasteboard.h"
#include "sharing/MarkdownExporter.h"
#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/main/ShareLinkSheet.h"
#include "ui/sessiondetail/DiagnosticsSheet.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/StatsText.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSaveFile>
#include <QStandardPaths>

namespace ui::sessiondetail {

namespace {

// The publish action of the share-link sheet: the page's, or a failure when it has none.
QCoro::Task<sessions::Session::SharedNote>
publishThroughPage(std::function<QCoro::Task<sessions::Session::SharedNote>(sharing::NotePublisher::Ttl)> onPublishNote,
                   sharing::NotePublisher::Ttl ttl) {
    // Thrown inside a coroutine, this is kept in the task and reaches the caller when it awaits
    // the result. The callback is taken by value so that the coroutine owns it for as long as it
    // is suspended.
    if (!onPublishNote) throw sharing::NotePublisher::PublishError::emptyNote();
    co_return co_await onPublishNote(ttl);
}

QCoro::Task<> unpublishThroughPage(std::function<QCoro::Task<>()> onUnpublishNote) {
    // With no callback the task completes without an error, unlike publishing.
    if (onUnpublishNote) co_await onUnpublishNote();
}

}  // namespace

QString ActionsMenuItem::title() const {
    switch (kind) {
    case Kind::copyNotes: return QStringLiteral("Copy notes");
    case Kind::copyMarkdown: return QStringLiteral("Copy as Markdown");
    case Kind::exportMarkdown: return QStringLiteral("Export as Markdown\u2026");
    case Kind::shareLink: return QStringLiteral("Share Link\u2026");
    // A divider is drawn as a separator and has no text, so it falls through to the empty string.
    case Kind::divider: break;
    case Kind::diagnostics: return QStringLiteral("Diagnostics\u2026");
    case Kind::moveToTrash: return QStringLiteral("Move to Trash\u2026");
    }
    return {};
}

std::optional<QString> currentBodyText(const SessionDetailInputs& in, const SessionDetailState& state) {
    std::optional<QString> text;
    // The summary comes from the stored note, but the notes come from the draft, so unsaved typing
    // is included.
    if (state.bodyMode == BodyMode::summary)
        text = in.session ? in.session->summary : std::nullopt;
    else
        text = state.draftNotes;
    // Trimming is for the test alone; the text is returned with its whitespace as it was.
    if (!text || text->trimmed().isEmpty()) return std::nullopt;
    return text;
}

// Wider than currentBodyText(), as it also looks at what is not on display: in summary mode, a
// note with transcript segments but no summary offers the Markdown items and not "Copy notes".
bool hasExportableContent(const SessionDetailInputs& in, const SessionDetailState& state) {
    if (currentBodyText(in, state)) return true;
    if (in.session && (!in.session->segments.empty() || in.session->summary)) return true;
    return !state.draftNotes.trimmed().isEmpty();
}

std::vector<ActionsMenuItem> actionsMenuItems(const SessionDetailInputs& in, const SessionDetailState& state) {
    using Kind = ActionsMenuItem::Kind;
    std::vector<ActionsMenuItem> items;
    const bool exportable = hasExportableContent(in, state);
    if (currentBodyText(in, state)) items.push_back({Kind::copyNotes});
    if (exportable) {
        items.push_back({Kind::copyMarkdown});
        items.push_back({Kind::exportMarkdown});
    }
    // A note that is already shared keeps this item even with nothing left to export, so its link
    // can still be reached.
    if (in.onPublishNote && (exportable || (in.session && in.session->sharedNote))) items.push_back({Kind::shareLink});
    items.push_back({Kind::divider});
    items.push_back({Kind::diagnostics});
    if (in.onRequestDelete) {
        items.push_back({Kind::divider});
        // While the note is live the item stays in the menu but is disabled. Without a delete
        // callback its divider is left out too.
        items.push_back({Kind::moveToTrash, !in.isLive});
    }
    return items;
}

// ---- the menu

void NoteControls::refreshActionsButton() {
    if (!actionsButton_) return;
    const QString symbol = state_.didCopyFromMenu ? QStringLiteral("checkmark") : QStringLiteral("ellipsis");
    // Refreshed on every change of the note: an unchanged icon is not painted again.
    if (actionsButton_->symbol() != symbol) actionsButton_->setSymbol(symbol);
}

QMenu* NoteControls::actionsMenu() {
    // The menu is built afresh from the current inputs and state, so the previous one goes first.
    // It is not deleted on closing but here, at the next call, or with its window. The pointer is
    // empty if it has already gone, and deleting null does nothing.
    delete actionsMenu_.data();
    auto* menu = new QMenu(window_);
    actionsMenu_ = menu;
    menu->setObjectName(QStringLiteral("noteActionsMenu"));
    menu->setAccessibleName(QStringLiteral("Actions"));
    using Kind = ActionsMenuItem::Kind;
    for (const ActionsMenuItem& item : actionsMenuItems(inputs_, state_)) {
        if (item.kind == Kind::divider) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title());
        action->setEnabled(item.enabled);
        // Each runs after the menu's own handling: an action may end the page, and this menu with it.
        switch (item.kind) {
        case Kind::copyNotes:
            connect(action, &QAction::triggered, this, &NoteControls::copyNotes, Qt::QueuedConnection);
            break;
        case Kind::copyMarkdown:
            connect(
                action, &QAction::triggered, this, [this] { copyMarkdown(); }, Qt::QueuedConnection);
            break;
        case Kind::exportMarkdown:
            connect(
                action, &QAction::triggered, this, [this] { exportMarkdownFile(); }, Qt::QueuedConnection);
            break;
        case Kind::shareLink:
            connect(
                action, &QAction::triggered, this, [this] { setShareLinkShown(true); }, Qt::QueuedConnection);
            break;
        case Kind::diagnostics:
            connect(
                action, &QAction::triggered, this, [this] { setDiagnosticsShown(true); }, Qt::QueuedConnection);
            break;
        case Kind::moveToTrash:
            // The destructive item: the confirmation follows from the window. A menu
            // item's text takes no colour of its own, so the cue is a trash can in
            // the error colour (the chat's history menu marks its delete the same way).
            action->setObjectName(QStringLiteral("destructive"));
            action->setIcon(QIcon(ui::common::Artwork::render(QStringLiteral("trash"), QSizeF(14, 14),
                                                              ui::common::color(core::theme::palette::error), 2.0)));
            connect(
                action, &QAction::triggered, this,
                [this] {
                    // Checked again because the inputs may have changed since the menu was built,
                    // for instance if the note has gone live.
                    if (inputs_.onRequestDelete && !inputs_.isLive) runInputCallback(inputs_.onRequestDelete);
                },
                Qt::QueuedConnection);
            break;
        case Kind::divider: break;
        }
    }
    return menu;
}

void NoteControls::showMenu() {
    // A listed note's lines are read while the menu is open, so a copy or an export finds them.
    if (inputs_.session && !inputs_.session->hasTranscript() && inputs_.loadWholeSession) {
        std::function<QCoro::Task<app::SessionSnapshot>()> load = inputs_.loadWholeSession;
        // The result is not awaited, so the menu opens at once. sessionDocument() looks for the
        // transcript itself and loads it if it is still absent.
        load();
    }
    QMenu* menu = actionsMenu();
    // popup() returns immediately, unlike exec(), so no nested event loop runs here.
    menu->popup(actionsButton_->mapToGlobal(QPoint(0, actionsButton_->height() + 2)));
}

// ---- copies

void NoteControls::copyNotes() {
    // Worked out again at the click, since the body may have become empty after the menu was
    // built.
    const std::optional<QString> text = currentBodyText(inputs_, state_);
    if (!text) return;
    markdown::RichPasteboard::write(*text, *QGuiApplication::clipboard());
    // Set before clearCopiedMarkers(), which refreshes the button and picks the tick from this
    // flag.
    state_.didCopyFromMenu = true;
    clearCopiedMarkers();
}

// Builds the Markdown shared by the copy and the export, loading the transcript first if the note
// lacks it. The result is empty when there is no note, the page has gone or changed note during
// the load, or the transcript is still absent afterwards.
QCoro::Task<std::optional<QString>> NoteControls::sessionDocument() {
    app::SessionSnapshot note = inputs_.session;
    if (!note) co_return std::nullopt;
    if (!note->hasTranscript() && inputs_.loadWholeSession) {
        QPointer<NoteControls> self(this);
        const QString id = note->id;
        // Copied into the coroutine so that the function outlives the wait even if inputs_ is
        // replaced meanwhile.
        std::function<QCoro::Task<app::SessionSnapshot>()> load = inputs_.loadWholeSession;
        note = co_await load();
        // The page may have moved on to another note meanwhile.
        if (!self || !note || !inputs_.session || inputs_.session->id != id) co_return std::nullopt;
    }
    if (!note->hasTranscript()) {
        core::Log::app().error(QStringLiteral("the note's transcript could not be read for the copy"));
        co_return std::nullopt;
    }
    // The draft goes into a copy, so the document has the notes as they stand in the editor and
    // the stored note is left untouched.
    sessions::Session withDraft = *note;
    withDraft.notes = state_.draftNotes;
    co_return sharing::MarkdownExporter::shared().document(withDraft, true);
}

QCoro::Task<> NoteControls::copyMarkdown() {
    QPointer<NoteControls> self(this);
    const std::optional<QString> document = co_await sessionDocument();
    // The controls may be destroyed during the wait, so self is tested before any member is used.
    // Without a document the clipboard is left alone and no tick appears.
    if (!self || !document) co_return;
    markdown::RichPasteboard::write(*document, *QGuiApplication::clipboard());
    state_.didCopyFromMenu = true;
    clearCopiedMarkers();
}

// Shows the markers now and clears them after kCopyTickMs. Callers set their own flag first.
void NoteControls::clearCopiedMarkers() {
    // A later copy outdates the earlier timer. If the first copy takes number 1 and a second
    // follows before the time is up with number 2, the first timer finds 1 against 2 and does
    // nothing, so the tick lasts its full time from the second copy.
    const int generation = ++state_.copyGeneration;
    refreshActionsButton();
    Q_EMIT copyMarkersChanged();
    clock_.schedule(kCopyTickMs, this, [this, generation] {
        if (generation != state_.copyGeneration) return;
        // Both flags share the one counter, so they are cleared together by whichever timer is the
        // latest.
        state_.didCopyTranscript = false;
        state_.didCopyFromMenu = false;
        refreshActionsButton();
        Q_EMIT copyMarkersChanged();
    });
}

// Just marks the copy; the transcript has been put on the clipboard by the caller.
void NoteControls::transcriptCopied() {
    state_.didCopyTranscript = true;
    clearCopiedMarkers();
}

// ---- export

QCoro::Task<> NoteControls::exportMarkdownFile() {
    if (!inputs_.session) co_return;
    QPointer<NoteControls> self(this);
    // On the heap: the window that owns it may close while it is open.
    QPointer<QFileDialog> dialog = new QFileDialog(window_->window(), QStringLiteral("Export as Markdown"));
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Markdown (*.md)"));
    // A name typed without an ending gets one: "notes" is saved as "notes.md".
    dialog->setDefaultSuffix(QStringLiteral("md"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty()) dialog->setDirectory(documents);
    dialog->selectFile(sharing::MarkdownExporter::shared().suggestedFileName(*inputs_.session));
    // exec() runs its own event loop, in which the window, the dialog and these controls may all
    // be destroyed. From here on, dialog and self are tested before use.
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // An empty path stands for both a cancelled dialog and one that was destroyed while open.
    const QString path = dialog && accepted ? dialog->selectedFiles().value(0) : QString();
    if (dialog) dialog->deleteLater();
    // Cancelled, or the page went while the dialog was open.
    if (path.isEmpty() || !self) co_return;
    // Built after the dialog has closed, so edits made to the draft up to then are in the file.
    const std::optional<QString> document = co_await sessionDocument();
    if (!self || !document) co_return;
    writeExport(path, *document);
}

void NoteControls::writeExport(const QString& path, const QString& document) {
    // Written whole or not at all: an earlier file stays as it was on a failure.
    QSaveFile file(path);
    // Stays empty on success; its text is both the test below and the detail shown to the user.
    QString failure;
    if (!file.open(QIODevice::WriteOnly)) {
        failure = file.errorString();
    } else {
        file.write(document.toUtf8());
        // The result of write() need not be checked separately: QSaveFile remembers a failed write
        // and commit() then returns false, leaving the target file alone.
        if (!file.commit()) failure = file.errorString();
    }
    if (failure.isEmpty()) return;
    core::Log::app().error(QStringLiteral("export failed: %1").arg(failure));
    // The box may be destroyed with its parent window while exec() runs, hence the guarded
    // pointer. No member is used after exec(), as the controls may have gone as well.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Export"),
                        QStringLiteral("Couldn\u2019t export the session"), QMessageBox::Ok, window_->window());
    box->setObjectName(QStringLiteral("exportFailure"));
    box->setInformativeText(failure);
    box->exec();
    if (box) box->deleteLater();
}

// ---- share and diagnostics

void NoteControls::setShareLinkShown(bool shown) {
    state_.showShareLink = shown;
    if (!shown) {
        if (shareLink_) shareLink_->reject();
        return;
    }
    // A sheet that is already open is kept as it is, not built a second time.
    if (shareLink_ || !inputs_.session) return;
    ui::main::ShareLinkSheet::Inputs sheetInputs;
    sheetInputs.sharedNote = inputs_.session->sharedNote;
    // Read once at opening; without an account the sheet is told that nobody is signed in.
    sheetInputs.isSignedIn = inputs_.account && inputs_.account->isSignedIn();
    // The callbacks are captured by copy and not through this, so the sheet can still call them
    // after the page's inputs change.
    sheetInputs.onPublish = [publish = inputs_.onPublishNote](sharing::NotePublisher::Ttl ttl) {
        return publishThroughPage(publish, ttl);
    };
    sheetInputs.onUnpublish = [unpublish = inputs_.onUnpublishNote] { return unpublishThroughPage(unpublish); };
    QPointer<NoteControls> self(this);
    // This is called from the sheet, so the sheet is released with deleteLater() and not deleted
    // under its own running code. Clearing the pointer lets the next call open a new one.
    sheetInputs.onDone = [self] {
        if (!self) return;
        self->state_.showShareLink = false;
        if (self->shareLink_) self->shareLink_->deleteLater();
        self->shareLink_.clear();
    };
    auto* sheet = new ui::main::ShareLinkSheet(std::move(sheetInputs), window_->window(), clock_);
    shareLink_ = sheet;
    sheet->open();
}

// Can be called at any time: it does nothing unless a sheet and a note exist. The time and runtime
// figures are sampled at the call, so an open sheet shows newer ones only when it is filled again.
void NoteControls::fillDiagnostics() {
    if (!diagnostics_ || !inputs_.session) return;
    diagnostics_->setContent(
        DiagnosticsText::summary(inputs_, clock_.now(), sampleRuntime_(), StatsText::appVersionLabel()),
        inputs_.session->diagnostics);
}

void NoteControls::setDiagnosticsShown(bool shown) {
    state_.showDiagnostics = shown;
    if (!shown) {
        // Closing goes through finished, so the handler below does the clean-up here too.
        if (diagnostics_) diagnostics_->accept();
        return;
    }
    if (!inputs_.session) return;
    if (!diagnostics_) {
        auto* sheet = new DiagnosticsSheet(window_->window());
        diagnostics_ = sheet;
        // finished follows both accept and reject, which gives one clean-up path for every way of
        // closing. The sheet is captured separately because diagnostics_ is cleared before it is
        // released.
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            state_.showDiagnostics = false;
            diagnostics_.clear();
            sheet->deleteLater();
        });
    }
    // Filled before it opens, so it does not appear empty; a sheet that already exists is refilled
    // and reused.
    fillDiagnostics();
    diagnostics_->open();
}

}  // namespace ui::sessiondetail
