#pragma once
// The note page's menus, popovers and sheets: the template menu and the
// new-template sheet, the meeting details, the actions menu (copy, copy as
// Markdown, export, share, diagnostics, Move to Trash) with its copy tick,
// and the statistics popovers. They read the page's inputs and write only the
// page's own values (SessionDetailState) and what their callbacks do.
#include "diagnostics/RuntimeStats.h"
#include "ui/sessiondetail/SessionDetailInputs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>
#include <vector>

class QMenu;
class QWidget;

namespace core {
class Clock;
}
namespace ui::common {
class IconButton;
}
namespace ui::main {
class ShareLinkSheet;
}

namespace ui::sessiondetail {

class DiagnosticsSheet;
class MetadataPopover;
class NewTemplateSheet;
class PillsRow;
class StatsPopover;

// One row of the actions menu.
struct ActionsMenuItem {
    enum class Kind { copyNotes, copyMarkdown, exportMarkdown, shareLink, divider, diagnostics, moveToTrash };
    Kind kind = Kind::divider;
    bool enabled = true;
    QString title() const;
    friend bool operator==(const ActionsMenuItem&, const ActionsMenuItem&) = default;
};

// The shown body's text (the summary in Summary, the typed notes in My
// notes), untrimmed; none when absent or blank.
std::optional<QString> currentBodyText(const SessionDetailInputs& in, const SessionDetailState& state);
// Something to copy or export: a body text, lines, a summary (even blank), or typed notes.
bool hasExportableContent(const SessionDetailInputs& in, const SessionDetailState& state);
std::vector<ActionsMenuItem> actionsMenuItems(const SessionDetailInputs& in, const SessionDetailState& state);

class NoteControls final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kCopyTickMs = 1500;
    static constexpr std::int64_t kStatsRefreshMs = 1000;

    // `window` parents the sheets and popovers; `pills` carries the template and metadata pills.
    NoteControls(QWidget* window, PillsRow* pills, const SessionDetailInputs& inputs, SessionDetailState& state,
                 core::Clock& clock);
    ~NoteControls() override;

    // After every change of the inputs or of the page's mode.
    void refresh();
    // After a change of the live statistics: the open statistics popovers.
    void refreshStatistics();

    // ---- template
    QMenu* templateMenu() const { return templateMenu_; }
    void chooseTemplate(const QString& templateID);
    void setNewTemplateShown(bool shown);
    NewTemplateSheet* newTemplateSheet() const;

    // ---- meeting details
    void setMetadataShown(bool shown);
    MetadataPopover* metadataPopover() const;

    // ---- actions
    // The window's toolbar holds it; the page deletes it with itself.
    ui::common::IconButton* actionsButton() const;
    // The menu as it would open now (rebuilt on every call).
    QMenu* actionsMenu();
    void copyNotes();
    QCoro::Task<> copyMarkdown();
    // The save dialog, then the file; an alert when it cannot be written.
    QCoro::Task<> exportMarkdownFile();
    void setShareLinkShown(bool shown);
    ui::main::ShareLinkSheet* shareLinkSheet() const;
    void setDiagnosticsShown(bool shown);
    DiagnosticsSheet* diagnosticsSheet() const;
    // Both copy ticks go 1.5 s after the latest copy of either kind.
    void clearCopiedMarkers();
    // The transcript's copy button: its tick on, then the shared reset.
    void transcriptCopied();

    // ---- statistics (the transcript panel's header buttons call these)
    void setStatsShown(bool shown, QWidget* anchor = nullptr);
    void setDevStatsShown(bool shown, QWidget* anchor = nullptr);
    StatsPopover* statsPopover() const;
    StatsPopover* devStatsPopover() const;
    // What the statistics and the diagnostics sheet read of the program's own
    // resource use: the running process's unless replaced (the screenshot
    // program shows the same figures on every run).
    void setRuntimeSampler(std::function<diagnostics::RuntimeStats()> sample);

Q_SIGNALS:
    // The copy ticks changed (state().didCopyFromMenu, didCopyTranscript).
    void copyMarkersChanged();

private:
    void rebuildTemplateMenu();
    void refreshActionsButton();
    void showMenu();
    QCoro::Task<std::optional<QString>> sessionDocument();
    void writeExport(const QString& path, const QString& document);
    void fillDiagnostics();
    void placePopover(QWidget* popover, QWidget* anchor);

    QWidget* window_;
    PillsRow* pills_;
    const SessionDetailInputs& inputs_;
    SessionDetailState& state_;
    core::Clock& clock_;
    std::function<diagnostics::RuntimeStats()> sampleRuntime_ = &diagnostics::RuntimeStats::sample;

    QMenu* templateMenu_;
    QStringList templateMenuShows_;
    QPointer<NewTemplateSheet> newTemplate_;
    QPointer<MetadataPopover> metadata_;
    QPointer<ui::common::IconButton> actionsButton_;
    QPointer<QMenu> actionsMenu_;
    QPointer<ui::main::ShareLinkSheet> shareLink_;
    QPointer<DiagnosticsSheet> diagnostics_;
    QPointer<StatsPopover> stats_;
    QPointer<StatsPopover> devStats_;
};

}  // namespace ui::sessiondetail
