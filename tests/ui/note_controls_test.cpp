// The note page's menus, popovers and sheets over the real state object and a
// SQLite store: the template menu and the new-template sheet, the meeting
// details, the actions menu's copies, export and share, the diagnostics sheet
// and the statistics popover, on the virtual clock.
#include "UiTestBed.h"
#include "editor/NativeTextView.h"
#include "editor/NativeTextViewCoordinator.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/Summarizer.h"
#include "sessions/SessionStore.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NoteDetailInputs.h"
#include "ui/main/ShareLinkSheet.h"
#include "ui/sessiondetail/DiagnosticsSheet.h"
#include "ui/sessiondetail/MetadataPopover.h"
#include "ui/sessiondetail/NewTemplateSheet.h"
#include "ui/sessiondetail/NoteControls.h"
#include "ui/sessiondetail/NotesEditorConfiguration.h"
#include "ui/sessiondetail/PillButton.h"
#include "ui/sessiondetail/PillsRow.h"
#include "ui/sessiondetail/SessionDetailView.h"
#include "ui/sessiondetail/StatsPopover.h"
#include "ui/sessiondetail/StatsText.h"
#include "ui/sessiondetail/TranscriptPanel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

namespace {

using ui::sessiondetail::ActionsMenuItem;
using ui::sessiondetail::BodyMode;
using ui::sessiondetail::NoteControls;
using ui::sessiondetail::SessionDetailInputs;
using ui::sessiondetail::SessionDetailView;

// Answers at once and keeps which notes it was asked about.
class NoteControlsSummarizer final : public llm::Summarizer {
public:
    bool isConfigured() const override { return true; }
    QCoro::Task<llm::SummaryOutcome> summarize(sessions::Session session,
                                               std::optional<QString> guidance) const override {
        asked.append(session.id + QStringLiteral(": ") + guidance.value_or(QStringLiteral("none")));
        co_return llm::SummaryOutcome::summary(QStringLiteral("### Summary\n- done"));
    }
    // Mutable because summarize() is const. An entry reads "id: guidance", with "none" in place of
    // the guidance when the caller passed nullopt, so a missing template and an empty one stay
    // distinguishable.
    mutable QStringList asked;
};

// Builds one line on the `them` track lasting 900 ms, so a start of 1000 gives an end of 1900.
sessions::Session::Segment controlsLine(std::int64_t startMs, const QString& text) {
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.startMs = startMs;
    seg.endMs = startMs + 900;
    seg.text = text;
    return seg;
}

// "Q3 planning" with one transcript line, ended half an hour after it began.
sessions::Session planningNote(const QString& notes = QStringLiteral("Budget first")) {
    sessions::Session s = uitest::noteAt(QStringLiteral("Q3 planning"), 2, notes);
    s.segments.push_back(controlsLine(1000, QStringLiteral("we hire two people")));
    return s;
}

QStringList menuTitles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("--") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
}

// Matches the whole text, including the ellipsis character, and returns the first hit or nullptr.
// Several callers trigger the result directly, so a renamed item must be renamed in those tests
// too.
QAction* menuAction(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Runs `step` on the first shown dialog of type T that opens (the caller then
// enters the dialog's own loop).
template <typename T>
void whenModal(std::function<void(T*)> step) {
    // A modal dialog blocks its caller inside a nested event loop, so the step has to be armed
    // beforehand and run from a timer that this loop serves. The timer runs on real time, not the
    // virtual clock. It polls until a dialog matches, so arm it only when the next dialog of type
    // T is the one meant.
    auto* poll = new QTimer;
    poll->setInterval(10);
    // The step is captured by value because this function returns long before the timer first
    // fires.
    QObject::connect(poll, &QTimer::timeout, poll, [poll, step] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<T*>(w);
            // topLevelWidgets() also lists hidden and non-modal windows, so all three conditions
            // are needed to be sure the dialog is already up and running before the step touches
            // it.
            if (!dialog || !dialog->isVisible() || !dialog->isModal()) continue;
            // The timer stops before the step runs, because a step may itself start an event loop
            // and a live timer would then run it a second time. Deletion is deferred since this
            // lambda belongs to a connection on the timer. Returning right after the step avoids
            // walking on through a widget list that the step may have made stale.
            poll->stop();
            poll->deleteLater();
            step(dialog);
            return;
        }
    });
    poll->start();
}

// Puts a note page over a real state object without a main window. Call begin() first and show()
// second: begin() builds the state and the zoom that show() dereferences. To summarise through the
// loopback model, fill in `model` before begin(), which picks the summarizer by looking at it.
struct NoteControlsBed : uitest::UiTestBed {
    std::shared_ptr<NoteControlsSummarizer> summarizer = std::make_shared<NoteControlsSummarizer>();
    fakes::FakeHttpServer server;
    // The state reads this through a closure each time it asks for the token, so a test can change
    // it after begin() without rebuilding anything.
    std::optional<QString> token;
    std::unique_ptr<SessionDetailView> page;
    QString shownID;
    int soundSettingsOpened = 0;
    // Starts true so that the expectation of false can only hold if the settings callback really
    // ran and found the popover hidden.
    bool statsOpenWhenSettingsOpened = true;

    // The loopback language model, when a test summarises through it.
    std::unique_ptr<fakes::FakeLlmServer> model;

    app::AppState& begin(const std::vector<sessions::Session>& notes, bool signedIn = false) {
        // The notes go into the store before the state is built, so the state finds them there as
        // it would at launch rather than being told of them later.
        for (const auto& n : notes) store->save(n);
        QProcessEnvironment env;
        // The fake server's address carries the "/api" base path, so a publish request arrives as
        // "/api/notes/publish". Routes set up by the tests must include that prefix.
        env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), server.url(QStringLiteral("/api")).toString());
        app::AppState::Dependencies d = recordingDependencies(env);
        // With a model the summarizer dependency stays unset and the state gets a configuration
        // that points at the loopback server, plus a token to go with it. Without one, the
        // recording summarizer is injected and no model request leaves the state.
        if (model) {
            d.attestedConfig = llmtest::configFor(*model);
            token = QStringLiteral("session-token");
        } else {
            d.summarizer = summarizer;
        }
        d.sessionToken = [this] { return token; };
        if (signedIn) {
            token = QStringLiteral("tok-share-1");
            account::AccountManager::Dependencies ad;
            ad.clock = &clock;
            // The bed owns the account manager and the dependencies carry only a raw pointer, so
            // the manager has to stay alive for as long as the state may use it. The token store
            // is in memory and already holds a signed-in token.
            account = std::make_unique<account::AccountManager>(
                std::make_shared<account::InMemoryTokenStore>(uitest::signedInToken()),
                account::TokenServerClient(account::TokenServerConfig{}), ad);
            d.account = account.get();
        }
        // The dependencies are moved away here, so each one has to be filled in above this line.
        state = build(std::move(d));
        zoom = std::make_unique<core::TextZoom>(settings);
        return *state;
    }
    // Drops the page while everything it refers to is still alive. Left to member order, `model`
    // and `shownID` would be destroyed before it, as they are declared after it, and refresh()
    // reads `shownID`.
    ~NoteControlsBed() { page.reset(); }

    // The first call creates the page and its connections. Later calls reuse both and only switch
    // the note, so signals are never connected twice.
    SessionDetailView& show(const QString& id) {
        if (!page) {
            page = std::make_unique<SessionDetailView>(clock, *zoom);
            page->resize(700, 800);
            // Stands in for the window, which would feed new inputs to the page when the state
            // changes. The lambda ignores the signals' arguments and reloads the note shown now,
            // whichever one changed. With the page as context object, the connections end when the
            // page is destroyed.
            const auto again = [this] { refresh(); };
            QObject::connect(&state->library(), &app::Library::sessionUpdated, page.get(), again);
            QObject::connect(&state->library(), &app::Library::templatesChanged, page.get(), again);
            QObject::connect(&state->live(), &app::LiveMeeting::activeSessionChanged, page.get(), again);
            QObject::connect(&state->live(), &app::LiveMeeting::sttStatsChanged, page.get(), again);
        }
        // Set before refresh(), which looks the note up by this id.
        shownID = id;
        refresh();
        return *page;
    }
    // Takes a fresh snapshot and rebuilds the whole input set through the same builder functions
    // the window code provides, so the tests cover that wiring as well as the page. Nothing is
    // patched in place: a change in the state reaches the page only through this call.
    void refresh() {
        const app::SessionSnapshot note = state->findSession(shownID);
        ui::main::NoteWindowActions window;
        window.requestDelete = [](const QString&) {};
        window.openSoundSettings = [this] {
            ++soundSettingsOpened;
            // Sampled at the moment of the callback, because the order is what matters: the
            // popover should already be closed when the settings open. The popover is
            // dereferenced, so a test must have opened it before it triggers this.
            statsOpenWhenSettingsOpened = page->controls()->statsPopover()->isVisible();
        };
        page->setInputs(ui::main::noteDetailInputs(ui::main::notePageParts(*state), note, window));
    }
    NoteControls& controls() { return *page->controls(); }
    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
};

// A page shown alone over inputs made here.
struct StandalonePage {
    // Declaration order matters here: the view is built from the clock and the zoom, and the zoom
    // from the settings. The view therefore comes last, so that it is constructed after them and
    // destroyed before them.
    core::VirtualClock clock{uitest::localNoon()};
    core::InMemorySettings settings;
    core::TextZoom zoom{settings};
    SessionDetailView view{clock, zoom};
};

// The note is moved into a shared const snapshot, so editing the caller's copy later has no effect
// until new inputs are set. The callbacks stay unset, and a test adds just the ones whose effect
// it checks.
SessionDetailInputs controlsInputs(sessions::Session note) {
    SessionDetailInputs in;
    in.session = std::make_shared<const sessions::Session>(std::move(note));
    return in;
}

llm::NoteTemplate namedTemplate(const QString& id, const QString& name) { return {id, name, {}, false}; }

// ---- the template pill and menu

struct TemplatePill : ::testing::Test, NoteControlsBed {};

TEST_F(TemplatePill, NameChecksAndItemsForTheEdgeCases) {
    const std::vector<llm::NoteTemplate> general{llm::NoteTemplate::general(),
                                                 namedTemplate("builtin.standup", "Standup")};
    // Both templates have the id "T". The pill names the first match, while the check marks
    // compare ids item by item, so both items end up checked.
    const std::vector<llm::NoteTemplate> twins{namedTemplate("T", "First"), namedTemplate("T", "Second")};
    struct Case {
        const char* name;
        std::vector<llm::NoteTemplate> templates;
        std::optional<QString> templateID;
        bool recording;
        bool canCreate;
        QString pill;  // empty: no pill
        QStringList menu;
        QStringList checked;
    };
    // The pill and the check marks resolve the template separately. With no id, General is both
    // named and checked. With the unknown id "GONE", the pill falls back to "General" but no item
    // is checked, since none has that id.
    const std::vector<Case> cases{
        {"no templates", {}, std::nullopt, false, true, {}, {}, {}},
        {"general by default",
         general,
         std::nullopt,
         false,
         true,
         "General",
         {"General", "Standup", "--", "New template\u2026"},
         {"General"}},
        {"an unknown id", general, QStringLiteral("GONE"), false, false, "General", {"General", "Standup"}, {}},
        {"two share an id",
         twins,
         QStringLiteral("T"),
         false,
         false,
         "First",
         {"First", "Second"},
         {"First", "Second"}},
        {"while recording",
         general,
         QStringLiteral("builtin.standup"),
         true,
         false,
         "Standup \u00B7 applies when this ends",
         {"General", "Standup"},
         {"Standup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandalonePage p;
        sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
        note.templateID = c.templateID;
        SessionDetailInputs in = controlsInputs(note);
        in.templates = c.templates;
        if (c.recording) in.onStop = [] {};
        if (c.canCreate) in.onCreateTemplate = [](const QString&, const QString&) {};
        p.view.setInputs(in);
        ui::sessiondetail::PillButton* pill = p.view.pills()->templatePill();
        // This page is never shown, so isVisible() would be false in every case. isHidden() tells
        // only whether the pill itself was hidden, which is the question here.
        EXPECT_EQ(!pill->isHidden(), !c.pill.isEmpty());
        if (c.pill.isEmpty()) continue;
        EXPECT_EQ(pill->pillText(), c.pill);
        EXPECT_EQ(pill->accessibleName(), c.pill);
        QMenu* menu = p.view.controls()->templateMenu();
        EXPECT_EQ(pill->menu(), menu);
        EXPECT_EQ(menuTitles(menu), c.menu);
        QStringList checked;
        for (const QAction* a : menu->actions())
            if (a->isCheckable() && a->isChecked()) checked << a->text();
        EXPECT_EQ(checked, c.checked);
        // Without a choosing callback an item does nothing, and its check stays as the note has it.
        const bool wasChecked = menu->actions().front()->isChecked();
        // Triggering a checkable QAction flips its own check before anyone hears of it. In the
        // default case "General" would lose its mark although the note did not change, so the page
        // has to put the mark back from the note.
        menu->actions().front()->trigger();
        QCoreApplication::processEvents();
        EXPECT_EQ(p.view.inputs().session->templateID, c.templateID);
        EXPECT_EQ(menu->actions().front()->isChecked(), wasChecked);
    }
}

TEST_F(TemplatePill, ChoosingATemplateSavesItOnTheNoteAndAsksTheLanguageModelForASummary) {
    // The model has to exist before begin(), or the recording summarizer would be injected and no
    // request would be sent.
    model = std::make_unique<fakes::FakeLlmServer>();
    model->chatReplies = {fakes::FakeLlmServer::ChatReply{.text = QStringLiteral("### Stand-up\n\n- Hiring first")}};
    const sessions::Session note = planningNote();
    begin({note});
    ASSERT_TRUE(state->summarizer() && state->summarizer()->isConfigured());
    SessionDetailView& view = show(note.id);
    QMenu* menu = controls().templateMenu();
    QAction* standup = menuAction(menu, QStringLiteral("Standup"));
    ASSERT_NE(standup, nullptr);
    EXPECT_FALSE(standup->isChecked());
    standup->trigger();
    QCoreApplication::processEvents();  // the choice runs after the menu's own handling
    EXPECT_EQ(state->findSession(note.id)->templateID, QStringLiteral("builtin.standup"));
    EXPECT_EQ(view.pills()->templatePill()->pillText(), "Standup");
    // The action is looked up again rather than reusing `standup`, because saving the choice sends
    // new inputs to the page and the menu's actions may have been replaced.
    EXPECT_TRUE(menuAction(controls().templateMenu(), QStringLiteral("Standup"))->isChecked());
    // The reply comes over a real connection and not on the virtual clock, so this waits on real
    // time with a generous limit.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->findSession(note.id)->summary.has_value(); }, 30000));
    // One choice must lead to exactly one request. A second would mean that saving the template or
    // storing the summary had started another run.
    ASSERT_EQ(model->chatRequests().size(), 1);
    const QString guidance =
        llm::NoteTemplate::resolve(QStringLiteral("builtin.standup"), state->library().templates()).promptFragment;
    // Only the first 40 characters are compared, so the check does not depend on how the request
    // body escapes line breaks or quotes further along in the guidance.
    EXPECT_TRUE(QString::fromUtf8(model->chatRequests()[0].body).contains(guidance.left(40)))
        << "the request carries the template's guidance";
    EXPECT_EQ(view.pills()->templatePill()->pillText(), "Standup") << "the summary keeps the choice";
}

// ---- the new-template sheet

struct NewTemplateSheet : ::testing::Test, NoteControlsBed {};

TEST_F(NewTemplateSheet, CreateNeedsANameAndHandsOverBothTextsAsTyped) {
    const sessions::Session note = planningNote();
    begin({note});
    SessionDetailView& view = show(note.id);
    // The item's work is queued until the menu has finished its own handling, so the sheet exists
    // only after events have been processed.
    menuAction(controls().templateMenu(), QStringLiteral("New template\u2026"))->trigger();
    QCoreApplication::processEvents();
    ui::sessiondetail::NewTemplateSheet* sheet = controls().newTemplateSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view.state().showNewTemplate);
    EXPECT_EQ(sheet->width(), ui::sessiondetail::NewTemplateSheet::kWidth);
    EXPECT_EQ(sheet->nameField()->placeholderText(), "Name (e.g. Investor update)");
    EXPECT_GE(sheet->guidanceField()->minimumHeight(), 120);

    // A name made of blanks alone does not count, whether they are spaces or tabs. The same blanks
    // around real text are kept, as the name with two leading spaces and one trailing space shows
    // further down.
    QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
    EXPECT_FALSE(sheet->createButton()->isEnabled()) << "three spaces";
    sheet->nameField()->setText(QStringLiteral(" \t"));
    EXPECT_FALSE(sheet->createButton()->isEnabled()) << "spaces and a tab";
    sheet->nameField()->clear();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("  Investor update "));
    sheet->guidanceField()->setPlainText(QStringLiteral("Lead with the numbers."));
    EXPECT_TRUE(sheet->createButton()->isEnabled());

    // Cancel keeps both texts for the next opening.
    sheet->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.state().showNewTemplate);
    controls().setNewTemplateShown(true);
    // Fetched again after reopening, since the earlier pointer may belong to a sheet that was
    // closed and deleted. The draft must therefore outlive the sheet widget.
    sheet = controls().newTemplateSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->nameField()->text(), "  Investor update ");
    EXPECT_EQ(sheet->guidanceField()->toPlainText(), "Lead with the numbers.");

    sheet->createButton()->click();
    QCoreApplication::processEvents();
    const std::vector<llm::NoteTemplate> templates = state->library().templates();
    // Searching for the exact text with its outer spaces fails if any layer between the field and
    // the library trims the name.
    auto made = std::find_if(templates.begin(), templates.end(),
                             [](const llm::NoteTemplate& t) { return t.name == "  Investor update "; });
    ASSERT_NE(made, templates.end()) << "the name reaches the state object untrimmed";
    EXPECT_EQ(made->promptFragment, "Lead with the numbers.");
    EXPECT_EQ(state->findSession(note.id)->templateID, made->id) << "and is chosen for the note";
    EXPECT_EQ(view.pills()->templatePill()->pillText(), "  Investor update ");
    // Reading the file shows that the template was written to disk and not just added to the list
    // in memory.
    QFile stored(sessions::SessionStore::applicationFolder(dir.path()) + "/templates.json");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains("Lead with the numbers."));

    // Create cleared the fields.
    controls().setNewTemplateShown(true);
    EXPECT_TRUE(controls().newTemplateSheet()->nameField()->text().isEmpty());
    EXPECT_TRUE(controls().newTemplateSheet()->guidanceField()->toPlainText().isEmpty());
}

// ---- the meeting details

struct MetadataPillPopover : ::testing::Test, NoteControlsBed {};

TEST_F(MetadataPillPopover, ShowsTheEventInviteesAndAgendaAsStored) {
    StandalonePage p;
    sessions::Session withEvent = uitest::noteAt(QStringLiteral("Board sync"), 1);
    // The event id decides what the header shows, not the title. With it the popover shows "Board
    // sync"; the second note has a title but no id, and reads "No calendar event".
    withEvent.calendarEventID = QStringLiteral("evt-1");
    withEvent.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("Ben")};
    withEvent.agenda = QStringLiteral("   ");
    p.view.setInputs(controlsInputs(withEvent));
    EXPECT_TRUE(p.view.pills()->metadataPill()->pillText().endsWith(" 2"));
    // The page has to be on screen for a real mouse click to open the popover and for isVisible()
    // to mean anything.
    p.view.show();
    QTest::mouseClick(p.view.pills()->metadataPill(), Qt::LeftButton);
    ui::sessiondetail::MetadataPopover* popover = p.view.controls()->metadataPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(p.view.state().showMetadata);
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    EXPECT_GE(popover->width(), 220);
    EXPECT_LE(popover->width(), 300);
    EXPECT_EQ(popover->headerSymbol(), "calendar");
    EXPECT_EQ(popover->titleLabel()->text(), "Board sync");
    EXPECT_EQ(popover->attendeeTexts(), (QStringList{"ana@example.com", "Ben"}));
    EXPECT_EQ(popover->agendaText(), QStringLiteral("   ")) << "an agenda of spaces shows, untrimmed";
    // Hiding the popover stands for a click outside it. The page's flag must follow, or the page
    // would go on treating the popover as open.
    popover->hide();
    EXPECT_FALSE(p.view.state().showMetadata) << "a dismissal clears the flag";

    sessions::Session bare = uitest::noteAt(QStringLiteral("Has a title"), 1);
    // This sets the optional to an empty string rather than clearing it. The popover must treat it
    // like no agenda at all, unlike the three spaces above, which count as text.
    bare.agenda = QString();
    p.view.setInputs(controlsInputs(bare));
    EXPECT_EQ(p.view.pills()->metadataPill()->pillText(), "Today") << "no count without attendees";
    // The popover pointer from the first half is used again from here on, so the controls must
    // keep one popover and refill it from the new inputs.
    p.view.controls()->setMetadataShown(true);
    EXPECT_EQ(popover->headerSymbol(), "calendar.badge.exclamationmark");
    EXPECT_EQ(popover->titleLabel()->text(), "No calendar event");
    EXPECT_TRUE(popover->attendeeTexts().isEmpty());
    EXPECT_EQ(popover->agendaText(), std::nullopt) << "an empty agenda shows nothing";
    popover->hide();
}

// ---- the actions menu

struct ActionsMenu : ::testing::Test, NoteControlsBed {};

TEST_F(ActionsMenu, ItemsFollowTheBodyTheLinesTheLinkAndTheRecording) {
    struct Case {
        const char* name;
        QString notes;
        std::optional<QString> summary;
        bool lines;
        bool link;
        bool live;
        BodyMode mode;
        QStringList menu;
    };
    // "Copy notes" needs text that is not blank in the body on show. Copying and exporting
    // Markdown need some content, and transcript lines alone are enough, as the empty summary
    // shows. Sharing needs content or an existing link, so that a link can still be managed once
    // the note is empty. Separators stay even with nothing above them, hence the leading "--" for
    // blank notes.
    const std::vector<Case> cases{
        {"blank notes only",
         QStringLiteral("  \n "),
         std::nullopt,
         false,
         false,
         false,
         BodyMode::notes,
         {"--", "Diagnostics\u2026", "--", "Move to Trash\u2026"}},
        {"an empty summary and lines",
         {},
         QString(),
         true,
         false,
         false,
         BodyMode::summary,
         {"Copy as Markdown", "Export as Markdown\u2026", "Share Link\u2026", "--", "Diagnostics\u2026", "--",
          "Move to Trash\u2026"}},
        {"typed notes",
         QStringLiteral("hello"),
         std::nullopt,
         false,
         false,
         false,
         BodyMode::notes,
         {"Copy notes", "Copy as Markdown", "Export as Markdown\u2026", "Share Link\u2026", "--", "Diagnostics\u2026",
          "--", "Move to Trash\u2026"}},
        {"a link but no content",
         {},
         std::nullopt,
         false,
         true,
         false,
         BodyMode::notes,
         {"Share Link\u2026", "--", "Diagnostics\u2026", "--", "Move to Trash\u2026"}},
        {"recording",
         QStringLiteral("hello"),
         std::nullopt,
         true,
         false,
         true,
         BodyMode::notes,
         {"Copy notes", "Copy as Markdown", "Export as Markdown\u2026", "--", "Diagnostics\u2026", "--",
          "Move to Trash\u2026 (off)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandalonePage p;
        sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1, c.notes);
        note.summary = c.summary;
        if (c.lines) note.segments.push_back(controlsLine(0, QStringLiteral("hi")));
        if (c.link)
            note.sharedNote = sessions::Session::SharedNote{QStringLiteral("abc"), QStringLiteral("https://x"),
                                                            QStringLiteral("forever"), std::nullopt, note.createdAt};
        SessionDetailInputs in = controlsInputs(note);
        in.isLive = c.live;
        // Set in every case, so the disabled trash item in the recording case comes from the live
        // flag and not from a missing callback.
        in.onRequestDelete = [] {};
        // The builder offers no publishing while recording.
        if (!c.live)
            in.onPublishNote = [](sharing::NotePublisher::Ttl) -> QCoro::Task<sessions::Session::SharedNote> {
                // Never run in this test. The menu looks only at whether a publish callback is
                // present, and the co_return makes the lambda a coroutine of the required type.
                co_return sessions::Session::SharedNote{};
            };
        p.view.setInputs(in);
        p.view.setBodyMode(c.mode);
        QMenu* menu = p.view.controls()->actionsMenu();
        EXPECT_EQ(menuTitles(menu), c.menu);
        // Only the destructive item carries an icon: a trash can in the error colour.
        for (QAction* action : menu->actions()) {
            const bool destructive = action->text().startsWith(QStringLiteral("Move to Trash"));
            EXPECT_EQ(!action->icon().isNull(), destructive) << action->text().toStdString();
            if (!destructive || action->icon().isNull()) continue;
            // Fourteen points at a ratio of 2.0 ask for an image of up to 28 by 28 pixels, which
            // gives a thin drawing enough solid pixels to count.
            const QImage icon = action->icon().pixmap(QSize(14, 14), 2.0).toImage();
            int errorPixels = 0;
            const QColor error = ui::common::color(core::theme::palette::error);
            for (int y = 0; y < icon.height(); ++y)
                for (int x = 0; x < icon.width(); ++x) {
                    const QColor px = icon.pixelColor(x, y);
                    // Half-transparent edge pixels are skipped, and each channel may differ by up
                    // to 7 to absorb rounding when the icon is rendered. More than ten such pixels
                    // show that the shape itself has the colour and not a stray dot.
                    if (px.alpha() > 200 && std::abs(px.red() - error.red()) < 8 &&
                        std::abs(px.green() - error.green()) < 8 && std::abs(px.blue() - error.blue()) < 8)
                        ++errorPixels;
                }
            EXPECT_GT(errorPixels, 10) << "drawn in the error colour";
        }
    }
}

TEST_F(ActionsMenu, TheButtonTicksUntilOneAndAHalfSecondsAfterTheLatestCopyOfEitherKind) {
    StandalonePage p;
    p.view.setInputs(controlsInputs(uitest::noteAt(QStringLiteral("Plan"), 1, QStringLiteral("Ship **it**"))));
    auto* button = qobject_cast<ui::common::IconButton*>(p.view.actionsButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "Actions");
    EXPECT_EQ(button->size(), QSize(28, 28));

    menuAction(p.view.controls()->actionsMenu(), QStringLiteral("Copy notes"))->trigger();
    QCoreApplication::processEvents();
    // The clipboard holds two forms of the same notes: HTML with the bold text rendered, and plain
    // text that keeps the Markdown marks as typed.
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    EXPECT_TRUE(copied->hasHtml());
    EXPECT_TRUE(copied->html().contains(QStringLiteral("<strong>it</strong>"))) << copied->html().toStdString();
    EXPECT_EQ(copied->text(), "Ship **it**");
    EXPECT_TRUE(p.view.state().didCopyFromMenu);
    p.clock.advance(1000);
    p.view.controls()->copyNotes();  // a second copy 1 s later
    // The first copy was at 0 ms and the second at 1000 ms, so the clock now reads 2499. A timer
    // left over from the first copy would have cleared the tick at 1500. One more millisecond
    // reaches 2500, when the second copy's time is up.
    p.clock.advance(1499);
    EXPECT_TRUE(p.view.state().didCopyFromMenu) << "1.5 s after the second copy, not the first";
    p.clock.advance(1);
    EXPECT_FALSE(p.view.state().didCopyFromMenu);

    // A menu copy, then the transcript's copy 1 s later.
    p.view.controls()->copyNotes();
    p.clock.advance(1000);
    p.view.controls()->transcriptCopied();
    EXPECT_TRUE(p.view.state().didCopyTranscript);
    // This is 2000 ms after the menu copy and 1000 ms after the transcript copy. The menu tick
    // would have ended at 1500 by itself, so its presence shows that a transcript copy extends it.
    // Both then clear together at 2500.
    p.clock.advance(1000);
    EXPECT_TRUE(p.view.state().didCopyFromMenu);
    EXPECT_TRUE(p.view.state().didCopyTranscript);
    p.clock.advance(500);
    EXPECT_FALSE(p.view.state().didCopyFromMenu);
    EXPECT_FALSE(p.view.state().didCopyTranscript);
}

TEST_F(ActionsMenu, TheWindowPutsTheButtonAtTheEndOfItsToolbarOnTheNotePageOnly) {
    const sessions::Session note = planningNote();
    begin({note});
    ui::main::MainWindow window(*state, *zoom);
    window.resize(900, 700);
    window.show();
    // isVisibleTo() asks whether the widget would show if the toolbar did, so a button inside a
    // hidden container does not count. The cast gives both returns the same type, which the
    // lambda's deduced return type requires.
    const auto actionsInToolbar = [&] {
        for (QWidget* w : window.toolbar()->findChildren<QWidget*>())
            if (w->accessibleName() == "Actions" && w->isVisibleTo(window.toolbar())) return w;
        return static_cast<QWidget*>(nullptr);
    };
    EXPECT_EQ(actionsInToolbar(), nullptr);
    window.visit(app::Route::note(note.id));
    QCoreApplication::processEvents();
    QWidget* button = actionsInToolbar();
    ASSERT_NE(button, nullptr);
    // The page owns this button and the toolbar shows that very widget, not a copy. A tick set by
    // the page's controls therefore appears in the toolbar without further wiring.
    EXPECT_EQ(button, window.notePage()->actionsButton());
    EXPECT_GE(button->geometry().left(), window.toolbar()->width() / 2) << "at the trailing end";
    window.visit(app::Route::list());
    QCoreApplication::processEvents();
    // processEvents() outside a running event loop leaves deferred deletions pending, so they are
    // flushed by hand. Otherwise the old page and its button could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(actionsInToolbar(), nullptr) << "gone with the page";
}

TEST_F(ActionsMenu, CopyAsMarkdownTakesTheNotesJustTypedAndTheTranscript) {
    const sessions::Session note = planningNote();
    begin({note});
    SessionDetailView& view = show(note.id);
    ASSERT_FALSE(state->findSession(note.id)->hasTranscript()) << "listed as its header at launch";
    QTextEdit* text = view.notesEditor()->textView();
    text->setFocus();
    // Without this the typed words could land before the existing text, and "Budget first and
    // hiring" would not be found.
    text->moveCursor(QTextCursor::End);
    QTest::keyClicks(text, QStringLiteral(" and hiring"));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // the editor reports on the next turn
    // The snapshot in the state has no transcript, as asserted above, so the copy has to load the
    // full note from the store and combine it with the text just typed. It is a coroutine, so
    // runTask() drives it to its end before the clipboard is read.
    testsupport::runTask(controls().copyMarkdown());
    const QString copied = clipboardText();
    EXPECT_TRUE(copied.startsWith("# Q3 planning")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("Budget first and hiring"));
    EXPECT_TRUE(copied.contains("## Transcript"));
    EXPECT_TRUE(copied.contains("we hire two people"));
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasHtml());
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->html().contains("Q3 planning"));
    EXPECT_TRUE(view.state().didCopyFromMenu);
}

TEST_F(ActionsMenu, ExportWritesTheFileAlertsWhenItCannotAndCancelWritesNothing) {
    const sessions::Session note = planningNote();
    begin({note});
    show(note.id);
    const QString folder = dir.path() + "/exports";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/planning";  // the suffix comes from the dialog
    QStringList chosen;

    // Armed before the export starts, because the export does not return to the test until the
    // dialog has closed.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->defaultSuffix(), "md");
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(".md"));
        dialog->selectFile(target);
        chosen = dialog->selectedFiles();
        // QFileDialog makes its accept() protected, while the one in QDialog is public. The call
        // is virtual, so going through the base class still runs the file dialog's version.
        static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept()
    });
    testsupport::runTask(controls().exportMarkdownFile());
    // The dialog may still put the proposed name back while its folder loads: what it gives is written.
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_TRUE(chosen[0].startsWith(folder + "/") && chosen[0].endsWith(".md")) << chosen[0].toStdString();
    QFile written(chosen[0]);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray first = written.readAll();
    EXPECT_TRUE(first.startsWith("# Q3 planning"));
    EXPECT_TRUE(first.contains("## Transcript"));
    written.close();

    // A folder that cannot be made (a file stands in its way): the alert, nothing else changes.
    QFile blocker(dir.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString alert, detail;
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        // The watcher for the alert is armed inside the first step, before the file dialog is
        // accepted. The alert blocks in its own loop during the same export, so after
        // exportMarkdownFile() it would be too late to answer it.
        whenModal<QMessageBox>([&](QMessageBox* box) {
            alert = box->text();
            detail = box->informativeText();
            box->accept();
        });
        // The parent of this path is an ordinary file, so no folder can be created there and the
        // write fails whatever the user's permissions are.
        dialog->selectFile(dir.path() + "/blocker/notes.md");
        static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept()
    });
    testsupport::runTask(controls().exportMarkdownFile());
    EXPECT_EQ(alert, QStringLiteral("Couldn\u2019t export the session"));
    EXPECT_FALSE(detail.isEmpty());
    written.open(QIODevice::ReadOnly);
    EXPECT_EQ(written.readAll(), first) << "the earlier file is intact";
    EXPECT_FALSE(page->state().didCopyFromMenu) << "an export ticks nothing";

    // Cancel writes nothing and shows nothing.
    whenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(folder + "/cancelled");
        dialog->reject();
    });
    testsupport::runTask(controls().exportMarkdownFile());
    // Only the file from the first export is left, so neither the failed export nor the cancelled
    // one put anything in this folder.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(chosen[0]).fileName()});
}

TEST_F(ActionsMenu, ShareLinkPublishesCopiesAndWithdrawsThroughTheStateObject) {
    const sessions::Session note = planningNote();
    begin({note}, true);
    // The reply's note id "abc" comes back in the path of the DELETE route below. Withdrawing
    // therefore works only if the id was stored on the note when it was published.
    server.route("POST", QStringLiteral("/api/notes/publish"),
                 fakes::FakeResponse::json(200, R"({"noteId":"abc","url":"https://share.example.test/n/abc",)"
                                                R"("ttlPreset":"7d","expiresAt":"2026-03-12T08:05:00Z"})"));
    server.route("DELETE", QStringLiteral("/api/notes/abc"), fakes::FakeResponse::empty(204));
    SessionDetailView& view = show(note.id);
    menuAction(controls().actionsMenu(), QStringLiteral("Share Link\u2026"))->trigger();
    QCoreApplication::processEvents();
    ui::main::ShareLinkSheet* sheet = controls().shareLinkSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view.state().showShareLink);
    sheet->createButton()->click();
    // The state's copy of the note is checked first and the clipboard after it, each by waiting,
    // because the server's answer arrives asynchronously and the two need not change in the same
    // turn.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->findSession(note.id)->sharedNote.has_value(); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return clipboardText() == "https://share.example.test/n/abc"; }));
    EXPECT_TRUE(sheet->publishedSection()->isVisibleTo(sheet));
    sheet->unpublishButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->findSession(note.id)->sharedNote.has_value(); }));
    EXPECT_EQ(server.requests("DELETE", QStringLiteral("/api/notes/abc")).size(), 1);
    sheet->doneButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.state().showShareLink);
}

TEST_F(ActionsMenu, ShareWithoutAPublishCallbackFailsAsAnEmptyNote) {
    StandalonePage p;
    p.view.setInputs(controlsInputs(uitest::noteAt(QStringLiteral("Plan"), 1, QStringLiteral("x"))));
    // Opens the sheet directly, since the menu offers no Share item without a publish callback.
    // This reaches the controls' own fallback, which reports the empty-note error even though this
    // note has text.
    p.view.controls()->setShareLinkShown(true);
    ui::main::ShareLinkSheet* sheet = p.view.controls()->shareLinkSheet();
    ASSERT_NE(sheet, nullptr);
    // Signed in by hand so that the missing callback is the thing that fails, not the lack of an
    // account.
    sheet->setSignedIn(true);
    sheet->publish();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !sheet->isWorking(); }));
    EXPECT_EQ(sheet->error(), sharing::NotePublisher::PublishError::emptyNote().description());
    sheet->reject();
}

// ---- the diagnostics sheet

struct DiagnosticsSheet : ::testing::Test, NoteControlsBed {};

TEST_F(DiagnosticsSheet, ListsTheSummaryAndEveryEntryAndCopiesThemAsPlainText) {
    StandalonePage p;
    sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
    p.view.setInputs(controlsInputs(note));
    menuAction(p.view.controls()->actionsMenu(), QStringLiteral("Diagnostics\u2026"))->trigger();
    QCoreApplication::processEvents();
    ui::sessiondetail::DiagnosticsSheet* sheet = p.view.controls()->diagnosticsSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), 520);
    EXPECT_EQ(sheet->titleLabel()->text(), "Diagnostics \u00B7 0");
    EXPECT_TRUE(sheet->list()->isReadOnly());
    // The sheet shows a placeholder line when there are no entries, but the copied text leaves it
    // out and ends with the summary's line break. The placeholder belongs to the display only.
    EXPECT_TRUE(sheet->list()->toPlainText().endsWith(ui::sessiondetail::DiagnosticsText::kNoEntries));
    sheet->copyAllButton()->click();
    EXPECT_TRUE(clipboardText().startsWith("App: Quillmere "));
    EXPECT_TRUE(clipboardText().endsWith("\n"));
    EXPECT_FALSE(clipboardText().contains("No log entries"));

    // Two identical entries must both be listed and counted, so neither the sheet nor the copy may
    // merge duplicates.
    note.diagnostics = {QStringLiteral("mic restarted"), QStringLiteral("mic restarted")};
    p.view.setInputs(controlsInputs(note));
    EXPECT_EQ(sheet->titleLabel()->text(), "Diagnostics \u00B7 2") << "new inputs rebuild the open sheet";
    EXPECT_EQ(sheet->list()->toPlainText().count("mic restarted"), 2);
    sheet->copyAllButton()->click();
    // A blank line separates the summary from the entries. The entries are joined by line breaks,
    // with none after the last.
    EXPECT_TRUE(clipboardText().endsWith("\n\nmic restarted\nmic restarted"));
    sheet->doneButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(p.view.state().showDiagnostics);
}

// ---- the statistics popover

struct StatsPopover : ::testing::Test, NoteControlsBed {};

TEST_F(StatsPopover, RefreshesEverySecondWhileLiveAndItsLinkClosesItThenOpensTheSettings) {
    begin({});
    record();
    // No note was saved beforehand, so the page shows the session that record() just started,
    // found by the id of the active session.
    const QString live = state->live().activeSession()->id;
    SessionDetailView& view = show(live);
    view.show();
    transcription::SttStats stats;
    stats.you.streamState = transcription::SttStreamState::live;
    stats.you.chunksReceived = 10;
    stats.you.audioSeconds = 95;
    stats.you.lastChunkAt = clock.now();
    // Goes through the live meeting rather than the page, so the page learns of the numbers by the
    // changed signal and refresh(). The 95 seconds read as 1:35, and a last chunk at the present
    // moment reads as 0.0 s ago.
    state->live().setSttStats(stats);
    controls().setStatsShown(true);
    ui::sessiondetail::StatsPopover* popover = controls().statsPopover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->width(), 280);
    ASSERT_NE(popover->valueLabel("Audio in"), nullptr);
    EXPECT_EQ(popover->valueLabel("Audio in")->text(), "1:35 \u00B7 0.0 s ago");
    // Counted from here because opening the popover and setting the numbers may already have
    // refreshed it. From now on, only the virtual second ticks should add to the count.
    const int before = popover->refreshCount();
    clock.advance(1000);
    EXPECT_EQ(popover->refreshCount(), before + 1);
    EXPECT_EQ(popover->valueLabel("Audio in")->text(), "1:35 \u00B7 1.0 s ago");
    clock.advance(1000);
    EXPECT_EQ(popover->refreshCount(), before + 2);
    EXPECT_EQ(popover->valueLabel("Stream")->text(), "Live");

    ASSERT_TRUE(popover->soundSettingsLink()->isEnabled());
    popover->soundSettingsLink()->click();
    EXPECT_EQ(soundSettingsOpened, 1);
    EXPECT_FALSE(statsOpenWhenSettingsOpened) << "the popover closes first";
    EXPECT_FALSE(view.state().showStats);
    // An open popover would refresh three times in the next three seconds, so an unchanged count
    // shows that closing stops the ticking.
    const int closed = popover->refreshCount();
    clock.advance(3000);
    EXPECT_EQ(popover->refreshCount(), closed) << "no refresh while closed";
    // Ends the recording that record() started, so the bed is not torn down with a session still
    // running.
    state->live().cancelActiveSession();
}

// The developer column while recording is taller than a small window: it
// is no taller than the window and its rows scroll; a new count shows at once.
TEST_F(StatsPopover, TheDeveloperColumnWhileRecordingIsNoTallerThanA760PixelWindowAndScrolls) {
    begin({});
    record();
    SessionDetailView& view = show(state->live().activeSession()->id);
    view.resize(680, 760);
    view.show();
    // The column is limited by the window's real geometry, which is reliable only once the window
    // system has actually shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    controls().setDevStatsShown(true, view.transcriptPanel());
    ui::sessiondetail::StatsPopover* dev = controls().devStatsPopover();
    ASSERT_TRUE(dev && dev->isVisible());
    ASSERT_NE(dev->valueLabel("End watch"), nullptr) << "the recording's rows are there";
    const QRect window = view.window()->geometry();
    // For the requested height of 760 the limit is 744, which leaves a margin of 16 pixels.
    EXPECT_LE(dev->height(), window.height() - 16) << "never taller than its window";
    QScrollArea* rows = dev->rowsScroll();
    const int content = rows->widget()->heightForWidth(rows->viewport()->width());
    // How tall the rows are depends on the fonts and style of the machine. Scrolling is therefore
    // demanded only when they do not fit, while the height limit above holds in either case.
    if (content > rows->viewport()->height()) {
        EXPECT_GT(rows->verticalScrollBar()->maximum(), 0) << "what does not fit is reached by scrolling";
    }

    transcription::SttStats stats;
    stats.them.resultsReceived = 6;
    stats.them.segmentsConfirmed = 6;
    state->live().setSttStats(stats);
    ASSERT_NE(dev->valueLabel("Segments confirmed"), nullptr);
    QStringList confirmed;
    // valueLabel() gives a single label, yet the name may occur more than once in the column.
    // Collecting all matches by accessible name lets the test pass wherever the 6 appears, without
    // relying on which one comes first.
    for (QLabel* label : dev->findChildren<QLabel*>())
        if (label->accessibleName().startsWith(QStringLiteral("Segments confirmed: "))) confirmed << label->text();
    EXPECT_TRUE(confirmed.contains(QStringLiteral("6"))) << confirmed.join(',').toStdString();
    dev->hide();
    state->live().cancelActiveSession();
}

TEST_F(StatsPopover, AFinishedNoteShowsTheLinkAloneAndTheDeveloperColumnItsRows) {
    StandalonePage p;
    sessions::Session note = uitest::noteAt(QStringLiteral("Plan"), 1);
    note.diagnostics = {QStringLiteral("one entry")};
    p.view.setInputs(controlsInputs(note));
    p.view.show();
    p.view.controls()->setStatsShown(true, p.view.pills());
    ui::sessiondetail::StatsPopover* popover = p.view.controls()->statsPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->lines().empty());
    // The standalone inputs set no callback for the sound settings. The link stays visible as the
    // popover's only content, but it is disabled.
    EXPECT_FALSE(popover->soundSettingsLink()->isEnabled()) << "no settings to open";
    popover->hide();
    EXPECT_FALSE(p.view.state().showStats);

    p.view.controls()->setDevStatsShown(true, p.view.pills());
    ui::sessiondetail::StatsPopover* dev = p.view.controls()->devStatsPopover();
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(p.view.state().showDevStats);
    // The two popovers share a class but not their content: the developer column has no settings
    // link at all, so callers must expect nullptr here rather than a disabled button.
    EXPECT_EQ(dev->soundSettingsLink(), nullptr);
    ASSERT_NE(dev->valueLabel("Diagnostics"), nullptr);
    EXPECT_EQ(dev->valueLabel("Diagnostics")->text(), "1");
    EXPECT_EQ(dev->valueLabel("End watch"), nullptr) << "only while recording";
    // The developer column ticks each second on a finished note too, while it is open. Its refresh
    // does not depend on a recording.
    const int before = dev->refreshCount();
    p.clock.advance(1000);
    EXPECT_EQ(dev->refreshCount(), before + 1);
    dev->hide();
    EXPECT_FALSE(p.view.state().showDevStats);
}

}  // namespace
