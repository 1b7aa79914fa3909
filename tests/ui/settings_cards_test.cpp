// The settings cards over the real state object: what each row shows and
// what each control changes, case by case.
#include "SettingsTestBed.h"
#include "app/ServiceInterfaces.h"
#include "core/DescribedError.h"
#include "core/Http.h"
#include "fakes/FakeGoogleCalendar.h"
#include "llm/NoteTemplate.h"
#include "llm/Summarizer.h"
#include "meetings/CalendarManager.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/FakeSoundServer.h"
#include "support/PrintQString.h"
#include "support/StuckVoiceFiles.h"
#include "support/TestGate.h"
#include "ui/common/Look.h"
#include "ui/settings/SettingsParts.h"
#include "ui/settings/SettingsView.h"

#include <QAccessible>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <QCoroSignal>

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>

namespace {

using Outcome = capture::SystemAudioProbeOutcome;
using ui::settings::Footnote;
using ui::settings::SettingsRow;
using ui::settings::SettingsToggle;
using ui::settings::SettingsView;

// People sources whose organisation status the test sets.
class OrgStatusSources final : public app::PeopleSourcesService {
public:
    void signedIn(const QString&) override {}
    void signedOut() override {}
    void peopleChanged(const QStringList&) override {}
    people::OrgDirectoryStatus org() const override { return status; }
    // The status is stored before changed() goes out, so a listener that calls org() from its slot
    // reads the new value.
    void set(people::OrgDirectoryStatus next) {
        status = std::move(next);
        Q_EMIT changed();
    }
    people::OrgDirectoryStatus status;
};

// Holds a summary back until the gate opens. The pointer comes by value, so the suspended
// coroutine has its own copy and not a reference into a finished call. A gate that is already gone
// reads as null, and the outcome then comes without a wait.
QCoro::Task<llm::SummaryOutcome> summaryHeldBy(QPointer<testsupport::TestGate> gate) {
    if (gate) co_await qCoro(gate.data(), &testsupport::TestGate::opened);
    // Carries no summary text, so a released call gives the library nothing to store on the note.
    co_return llm::SummaryOutcome::nothingToSummarize();
}

// A language model that answers nothing until it is let go: a backfill stays running.
class HeldSummarizer final : public llm::Summarizer {
public:
    bool isConfigured() const override { return true; }
    // A plain function that returns a coroutine's task: the count goes up during the call itself,
    // before any waiting, so a test can see that a summary was asked for while its answer is still
    // held. The method is const, hence the mutable counter.
    QCoro::Task<llm::SummaryOutcome> summarize(sessions::Session, std::optional<QString>) const override {
        ++calls;
        return summaryHeldBy(QPointer<testsupport::TestGate>(gate.get()));
    }
    // Every summary asked for so far answers.
    void letGo() {
        gate->openSoon();
        // The condition never holds, so this waits the full 50 ms, time for the held summaries to
        // resume and finish.
        testsupport::waitUntil([] { return false; }, 50);
    }
    std::unique_ptr<testsupport::TestGate> gate = std::make_unique<testsupport::TestGate>();
    mutable int calls = 0;
};

// The failure travels inside the returned task and reaches whoever awaits it, not whoever calls
// load().
QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> noVoiceModel() {
    throw core::DescribedError(QStringLiteral("no model here"));
    // Never reached, but a co_return is what makes this function a coroutine. Without it the
    // exception would leave the call directly instead of being kept in the task.
    co_return std::shared_ptr<speakers::VoiceEmbeddingModel>();
}

// Counts the loads of the speaker model; each fails, which the switch ignores.
class CountingVoiceModel final : public speakers::VoiceEmbeddingModelProvider {
public:
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        // Counted before the task is made, so a load that fails counts as well.
        ++loads;
        return noVoiceModel();
    }
    int loads = 0;
};

// The lookups go by what the user reads: a row's title, a footnote's text, a combo box's
// accessible description. A changed wording therefore makes a lookup come back empty, which is why
// the tests check most results before using them.
struct SettingsCards : ::testing::Test, uitest::SettingsTestBed {
    // Unlike rowTitled(), this also finds a combo box that is hidden at the moment.
    QComboBox* comboDescribed(const QString& description) const {
        for (QComboBox* c : view->findChildren<QComboBox*>())
            if (c->accessibleDescription() == description) return c;
        return nullptr;
    }
    // Passes over hidden rows, so a null result means either that no such row exists or that it is
    // not on show. Visibility is judged relative to the view, so it does not depend on the view's
    // own window being on screen.
    SettingsRow* rowTitled(const QString& title) const {
        for (SettingsRow* r : view->findChildren<SettingsRow*>())
            if (r->title() == title && r->isVisibleTo(view.get())) return r;
        return nullptr;
    }
    // The footnotes on show, in the order of the page.
    QStringList footnotes() const {
        QStringList out;
        for (Footnote* f : view->findChildren<Footnote*>())
            if (f->isVisibleTo(view.get())) out.append(f->text());
        return out;
    }
};

// One page stays open through all the cases, so each status has to replace the rows and buttons of
// the one before it, not merely build a correct page from nothing.
TEST_F(SettingsCards, AccountAndOrganisationRows) {
    auto sources = std::make_shared<OrgStatusSources>();
    // Given to the bed before start(), which builds the state object. The test keeps its own
    // pointer to change the status later.
    peopleSources = sources;
    start({}, true);
    open();
    struct Case {
        const char* name;
        people::OrgDirectoryStatus status;
        QString title;        // of the organisation row; empty: no row
        QString description;  // of it
        // Whether the "Set up" and "Connect" buttons are on show. At most one of them is in any
        // case here.
        bool setUp, connect;
    };
    const people::OrgInfo withDirectory{QStringLiteral("o1"), QStringLiteral("Acme"), QStringLiteral("d1")};
    // The same organisation without a directory: the row keeps the organisation's name, but says
    // that none is connected and offers Connect instead of a head count.
    const people::OrgInfo withoutDirectory{QStringLiteral("o1"), QStringLiteral("Acme"), std::nullopt};
    const QString directory = QStringLiteral("Company directory: Acme");
    const std::vector<Case> cases = {
        {"unknown", people::OrgDirectoryStatus::unknown(), {}, {}, false, false},
        {"unavailable", people::OrgDirectoryStatus::unavailable(), {}, {}, false, false},
        {"no organisation", people::OrgDirectoryStatus::noOrg(), QStringLiteral("Set up a company directory"),
         QStringLiteral("Brings in your coworkers' names, titles and teams from Rippling, Okta, Google Workspace and "
                        "others, for People, mentions and naming speakers."),
         true, false},
        {"one person", people::OrgDirectoryStatus::connected(withDirectory, 1), directory, QStringLiteral("1 person"),
         false, false},
        {"nobody", people::OrgDirectoryStatus::connected(withDirectory, 0), directory, QStringLiteral("0 people"),
         false, false},
        {"twelve", people::OrgDirectoryStatus::connected(withDirectory, 12), directory, QStringLiteral("12 people"),
         false, false},
        {"no directory", people::OrgDirectoryStatus::connected(withoutDirectory, 0), directory,
         QStringLiteral("No directory connected yet."), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page gets no other prompt to update: it has to follow the changed() signal that this
        // sends.
        sources->set(c.status);
        ASSERT_TRUE(rowTitled(QStringLiteral("ana@example.com")));
        SettingsRow* org = c.title.isEmpty() ? nullptr : rowTitled(c.title);
        EXPECT_EQ(org != nullptr, !c.title.isEmpty());
        if (org) {
            EXPECT_EQ(org->description(), c.description);
        }
        EXPECT_EQ(shows(find<QPushButton>(QStringLiteral("Set up"))), c.setUp);
        EXPECT_EQ(shows(find<QPushButton>(QStringLiteral("Connect"))), c.connect);
    }
}

// Six notes feed two separate counts: four calls with lines and no summary, and two summarised
// notes whose titles could come from their summaries. The test then takes the first count down to
// one and runs, stops and lets go a backfill of that last note.
TEST_F(SettingsCards, SummariesCountsAndTheBackfillStates) {
    std::vector<sessions::Session> notes;
    for (int i = 0; i < 4; ++i) {
        sessions::Session s = uitest::noteAt(QStringLiteral("Call %1").arg(i), i + 1);
        // A spoken line gives the call something to summarise.
        sessions::Session::Segment line;
        line.track = sessions::Session::Track::them;
        line.text = QStringLiteral("The numbers are in.");
        line.endMs = 2000;
        s.segments.push_back(line);
        notes.push_back(s);
    }
    // The fourth call lacks a summary too, but this stored error keeps it out of the count: four
    // calls, three offered.
    notes[3].summaryError = QStringLiteral("The record is too large to summarize.");
    sessions::Session named = uitest::noteAt(QStringLiteral("Voice call"), 9);
    // The heading is what the rename takes: "### Hiring plan" becomes the title "Hiring plan",
    // without the marks and the text below.
    named.summary = QStringLiteral("### Hiring plan\nTwo roles.");
    sessions::Session second = uitest::noteAt(QStringLiteral("Zoom meeting"), 10);
    second.summary = QStringLiteral("### Budget\nNumbers.");
    notes.push_back(named);
    notes.push_back(second);
    // Saved before the state object is built, so that it finds the notes when it starts.
    for (const auto& n : notes) store->save(n);
    auto model = std::make_shared<HeldSummarizer>();
    app::AppState::Dependencies d = recordingDependencies();
    d.summarizer = model;
    state = build(std::move(d));
    open();

    // Three worth another try (a permanent failure is not), two to rename.
    SettingsRow* missing = rowTitled(QStringLiteral("3 meetings have no summary"));
    ASSERT_TRUE(missing);
    ASSERT_TRUE(rowTitled(QStringLiteral("2 meetings could be named from their summaries")));
    EXPECT_TRUE(footnotes().contains(QStringLiteral("For example: \"Hiring plan\".")));
    // Both buttons exist all the time and trade places by visibility, so these two pointers serve
    // for the whole test.
    auto* generate = find<QPushButton>(QStringLiteral("Generate"));
    auto* stop = find<QPushButton>(QStringLiteral("Stop"));
    ASSERT_TRUE(generate && stop);
    EXPECT_TRUE(shows(generate));
    EXPECT_FALSE(shows(stop));

    // One note summarised elsewhere: one evaluation, one fewer.
    state->updateStoredSession(notes[0].id, [](sessions::Session& s) { s.summary = QStringLiteral("Done."); });
    EXPECT_TRUE(rowTitled(QStringLiteral("2 meetings have no summary")));
    // Leaves notes[2] as the last one without a summary. The title has to change to the singular,
    // and the progress line below counts "1 to go".
    state->updateStoredSession(notes[1].id, [](sessions::Session& s) { s.summary = QStringLiteral("Done."); });
    EXPECT_TRUE(rowTitled(QStringLiteral("1 meeting has no summary")));

    // Generate: running at once, with the progress line; Stop: back at once.
    generate->click();
    ASSERT_TRUE(state->library().isBackfillingSummaries());
    EXPECT_TRUE(shows(stop));
    EXPECT_FALSE(shows(generate));
    EXPECT_TRUE(footnotes().contains(
        QStringLiteral("1 to go. They run one at a time through the language model, so this takes a while - you can "
                       "leave this page.")));
    // Waits until the backfill has reached the model, so that Stop comes while a summary is under
    // way and not before it was asked for.
    EXPECT_TRUE(testsupport::waitUntil([&] { return model->calls == 1; }, 5000));
    stop->click();
    // The gate is still shut here: stopping does not wait for the model's answer.
    EXPECT_FALSE(state->library().isBackfillingSummaries());
    EXPECT_TRUE(shows(generate));
    EXPECT_EQ(footnotes().filter(QStringLiteral("to go.")).size(), 0);
    // The late answer arrives after the stop, and the held coroutine gets to finish before the
    // test goes on.
    model->letGo();
    settle();
    // The stopped pass asleep between its polls wakes and ends.
    clock.advance(app::Library::kBackfillPollMs);

    // Rename: the rename part goes.
    find<QPushButton>(QStringLiteral("Rename"))->click();
    EXPECT_FALSE(rowTitled(QStringLiteral("2 meetings could be named from their summaries")));
    EXPECT_EQ(footnotes().filter(QStringLiteral("For example")).size(), 0);
    EXPECT_EQ(state->library().session(named.id)->title, QStringLiteral("Hiring plan"));
}

// Two switches with different lifetimes: turning detection off lasts as long as the state object,
// while the calendar prompt is a stored setting. The second is greyed out while the first is off,
// but keeps its value.
TEST_F(SettingsCards, DetectionIsNeverStoredAndTheCalendarPromptIs) {
    start();
    open();
    auto* detect = find<SettingsToggle>(QStringLiteral("Detect meetings"));
    auto* offer = find<SettingsToggle>(QStringLiteral("Offer scheduled meetings"));
    ASSERT_TRUE(detect && offer);
    EXPECT_TRUE(detect->isChecked());
    // Without Google Calendar there is nothing to prompt about.
    EXPECT_FALSE(shows(offer));
    // The switch is the program's own widget, so it has to tell screen readers itself that it
    // behaves as a check box.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(detect)->role(), QAccessible::CheckBox);

    QTest::mouseClick(detect, Qt::LeftButton);
    EXPECT_FALSE(state->prompts().isDetectionEnabled());
    EXPECT_FALSE(offer->isEnabled());
    EXPECT_TRUE(offer->isChecked());  // disabled, not changed
    // Qt passes no mouse clicks to a disabled widget, so the prompt setting has to stay on.
    QTest::mouseClick(offer, Qt::LeftButton);
    EXPECT_TRUE(state->prompts().promptAtEventStart());

    // Detection is on again after a new state object.
    view.reset();
    state->flushJournal();
    state.reset();
    start();
    open();
    // It was switched off above, so a checked switch here shows that the old choice was not
    // carried over.
    EXPECT_TRUE(find<SettingsToggle>(QStringLiteral("Detect meetings"))->isChecked());
}

TEST_F(SettingsCards, ConnectedCalendarsTheirChoiceAndTheCalendarPrompt) {
    fakes::FakeGoogleCalendar google;
    core::HttpClient http{clock};
    app::AppState::Dependencies d = recordingDependencies();
    d.calendarConnection.http = &http;
    // Calendar requests go to the fake server's addresses instead of the real service.
    d.calendarConnection.endpoints = google.endpoints();
    state = build(std::move(d));
    // A refresh token stored as a connection leaves it, and the launch's restore.
    state->calendarConnection().calendarTokens()->keychain->write(QStringLiteral("refresh-1"));
    state->calendarConnection().restoreGoogleCalendar();
    open();
    ASSERT_TRUE(state->calendar().isGoogleConnected());
    EXPECT_EQ(rowTitled(QStringLiteral("Google Calendar"))->description(), QStringLiteral("Connected."));

    // The calendar prompt switch stores its inverse.
    auto* offer = find<SettingsToggle>(QStringLiteral("Offer scheduled meetings"));
    ASSERT_TRUE(shows(offer));
    EXPECT_TRUE(offer->isChecked());
    EXPECT_FALSE(settings.get(core::setting::promptAtEventStartOptOut));
    QTest::mouseClick(offer, Qt::LeftButton);
    // Switch off means opt-out true, and switch on means opt-out false. A setting that was never
    // written reads as false, so the prompt is on by default.
    EXPECT_TRUE(settings.get(core::setting::promptAtEventStartOptOut));
    QTest::mouseClick(offer, Qt::LeftButton);
    EXPECT_FALSE(settings.get(core::setting::promptAtEventStartOptOut));

    // The chooser: one calendar, switched off and on.
    auto* chooser = view->findChild<QToolButton*>();
    ASSERT_TRUE(shows(chooser));
    // The calendars shown out of those known: "1 of 1" turns into "0 of 1" once the single entry
    // is unticked.
    EXPECT_EQ(chooser->text(), QStringLiteral("1 of 1"));
    EXPECT_EQ(chooser->accessibleDescription(), QStringLiteral("Calendars shown"));
    ASSERT_EQ(chooser->menu()->actions().size(), 1);
    QAction* primary = chooser->menu()->actions().first();
    EXPECT_EQ(primary->text(), QStringLiteral("Primary \u00B7 Google"));
    EXPECT_TRUE(primary->isChecked());
    // Toggles the checkable entry as a click in the open menu would, without having to open the
    // menu.
    primary->trigger();
    settle();
    EXPECT_EQ(chooser->text(), QStringLiteral("0 of 1"));
    // What is stored are the calendars left out, each with its provider in front. A calendar that
    // is not in the list counts as shown.
    EXPECT_EQ(settings.get(core::setting::excludedCalendarIDs), QStringList{QStringLiteral("google:primary")});

    // Disconnect hides the prompt and the chooser and keeps the choice.
    find<QPushButton>(QStringLiteral("Disconnect"))->click();
    EXPECT_FALSE(state->calendar().isGoogleConnected());
    EXPECT_FALSE(shows(offer));
    EXPECT_FALSE(shows(chooser));
    EXPECT_TRUE(shows(find<QPushButton>(QStringLiteral("Connect\u2026"))));
    EXPECT_EQ(settings.get(core::setting::excludedCalendarIDs), QStringList{QStringLiteral("google:primary")});
}

// Probes run against the in-memory sound server.
struct ProbingSpeaker {
    // Shared, because the server and the clock are handed to the view's probe while the test goes
    // on steering both.
    std::shared_ptr<platform::audio::FakeSoundServer> server = std::make_shared<platform::audio::FakeSoundServer>();
    std::shared_ptr<core::VirtualClock> clock = std::make_shared<core::VirtualClock>();
    ProbingSpeaker() {
        server->addSink(QStringLiteral("meet"), QStringLiteral("Meeting speaker"), {16000, 1});
        server->setDefaultSink(QStringLiteral("meet"));
    }
};

// Every case gets a fresh sound server, clock and view, so no line or stream of an earlier probe
// can be taken for this one's. The outcome depends on what the tap does: it is refused, delivers
// sound, delivers silence or delivers nothing.
TEST_F(SettingsCards, TheSystemAudioTestLines) {
    start();
    struct Case {
        const char* name;
        std::optional<float> sample;  // played once the tap opens; none: the tap is refused or never answers
        bool refused;
        QString line;
        Footnote::Tone tone;
    };
    const std::vector<Case> cases = {
        {"loud", 2000.0f, false, QStringLiteral("Heard audio \u2014 system audio is working."), Footnote::Tone::muted},
        {"silent", 0.0f, false,
         QStringLiteral("The tap opened. Play some audio and test again to confirm Quillmere can actually hear it."),
         Footnote::Tone::muted},
        {"refused", std::nullopt, true,
         QStringLiteral("Couldn't listen to this computer's output. Check that PulseAudio or PipeWire is running "
                        "with an output device, then test again."),
         Footnote::Tone::warning},
        {"silent for 20 s", std::nullopt, false, QStringLiteral("The sound server did not answer in time. Test again."),
         Footnote::Tone::warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbingSpeaker speaker;
        // Set before the click, so that it is the probe's own opening of the tap that fails.
        if (c.refused) speaker.server->failOpens(1);
        // The probe's thread waits at its first question until the test has
        // seen the probe under way: a refusal otherwise can come back before
        // the click returns, and the card rightly never shows it under way.
        auto looked = std::make_shared<std::latch>(1);
        // The hook runs on whichever thread asks the server. The window's thread must pass
        // straight through, because it is the one that counts the latch down; waiting here it
        // would block for good. Once counted down the latch stays open, so later questions do not
        // stop.
        speaker.server->setQueryHook([looked] {
            if (QThread::currentThread() != qApp->thread()) looked->wait();
        });
        SettingsView::Options o;
        o.probe = {speaker.server, speaker.clock};
        open(std::move(o));
        auto* test = find<QPushButton>(QStringLiteral("Test"));
        ASSERT_TRUE(test);
        test->click();
        // Certain to hold, as the probe's thread cannot get past the latch before the count_down()
        // below.
        EXPECT_TRUE(view->meetings()->isProbingSystemAudio());
        EXPECT_FALSE(shows(test));
        looked->count_down();
        if (c.sample) {
            // The stream appears once the probe's thread has opened the tap; until then there is
            // nothing to deliver to.
            ASSERT_TRUE(testsupport::waitUntil([&] { return speaker.server->lastStream() != nullptr; }));
            // Scales a 16-bit sample value to the range of -1 to 1: 2000 / 32768 is about 0.061
            // and counts as heard, while 0 stays exact silence and gives the "tap opened" line.
            speaker.server->lastStream()->deliver(std::vector<float>(1600, *c.sample / 32768.0f));
        } else if (!c.refused) {
            // The tap opens but nothing ever arrives: the time limit answers.
            ASSERT_TRUE(testsupport::waitUntil([&] { return speaker.server->lastStream() != nullptr; }));
            // Moves the virtual clock over the whole limit at once, so the case takes no real
            // waiting.
            speaker.clock->advance(capture::SystemAudioProbe::kTimeLimitMs);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return !view->meetings()->isProbingSystemAudio(); }, 10000));
        EXPECT_TRUE(shows(test));
        Footnote* line = nullptr;
        for (Footnote* f : view->findChildren<Footnote*>())
            if (shows(f) && f->text() == c.line) line = f;
        // On a failure this prints the footnotes that were on show, which tells a changed wording
        // from a wrong outcome.
        ASSERT_TRUE(line) << footnotes().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(line->tone(), c.tone);
    }
}

// Both settings are stored before the start, as an earlier run would have left them. The excluded
// calendar alone must not bring up the chooser's row while nothing is connected.
TEST_F(SettingsCards, TheCalendarsCardFollowsTheConnection) {
    settings.set(core::setting::calendarCloudNudgePending, true);
    settings.set(core::setting::excludedCalendarIDs, QStringList{QStringLiteral("google:primary")});
    start();
    open();
    ASSERT_TRUE(rowTitled(QStringLiteral("Google Calendar")));
    EXPECT_EQ(rowTitled(QStringLiteral("Google Calendar"))->description(),
              QStringLiteral("List today's meetings and name notes after them. Read-only."));
    EXPECT_TRUE(shows(find<QPushButton>(QStringLiteral("Connect\u2026"))));
    EXPECT_FALSE(rowTitled(QStringLiteral("Calendars shown")));
    auto* dismiss = find<QPushButton>(QStringLiteral("Dismiss"));
    ASSERT_TRUE(shows(dismiss));
    dismiss->click();
    EXPECT_FALSE(shows(dismiss));
    // Dismissing removes the key altogether; a stored false would still fail this check.
    EXPECT_FALSE(settings.contains(core::setting::calendarCloudNudgePending.key));
}

TEST_F(SettingsCards, TheTemplateIsStoredAndAVanishedOneFallsBack) {
    start();
    // Added before the page opens, so that the picker already lists it.
    llm::NoteTemplate custom = state->addCustomTemplate(QStringLiteral("Interview"), QStringLiteral("Ask things."));
    open();
    QComboBox* picker = comboDescribed(QStringLiteral("Note template"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->currentData().toString(), QString::fromLatin1(llm::NoteTemplate::kGeneralID));
    const int index = picker->findData(custom.id);
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // Qt sends activated() for a user's choice but not for setCurrentIndex(), so the test sends it
    // itself.
    Q_EMIT picker->activated(index);
    EXPECT_EQ(state->library().selectedTemplateID(), custom.id);
    EXPECT_EQ(settings.get(core::setting::selectedTemplateID), custom.id);

    // A stored identifier that names no template leaves the default after the next start.
    view.reset();
    state->flushJournal();
    state.reset();
    // Written while no state object exists, so the old one cannot overwrite it and the new one
    // reads it at its start.
    settings.set(core::setting::selectedTemplateID, QStringLiteral("gone"));
    start();
    open();
    EXPECT_EQ(comboDescribed(QStringLiteral("Note template"))->currentData().toString(),
              QString::fromLatin1(llm::NoteTemplate::kGeneralID));
}

TEST_F(SettingsCards, VoiceMemorySwitchIsStoredAndOnLoadsTheModel) {
    auto model = std::make_shared<CountingVoiceModel>();
    app::AppState::Dependencies d = recordingDependencies();
    d.voiceModel = model;
    state = build(std::move(d));
    open();
    auto* voices = find<SettingsToggle>(QStringLiteral("Recognise voices in future meetings"));
    ASSERT_TRUE(voices);
    EXPECT_FALSE(voices->isChecked());
    EXPECT_TRUE(footnotes().contains(
        QStringLiteral("Uses Quillmere's own speaker model, which comes with the program; nothing is downloaded.")));
    // The switch starts off, so three clicks give on, off and on. After each one the state object,
    // the stored setting and the switch itself must agree.
    for (bool on : {true, false, true}) {
        QTest::mouseClick(voices, Qt::LeftButton);
        EXPECT_EQ(state->voices().voiceMemoryEnabled(), on);
        EXPECT_EQ(settings.get(core::setting::voiceMemoryEnabled), on);
        EXPECT_EQ(voices->isChecked(), on);
    }
    // On, off and on again: two loads, and the failed loads leave the switch on.
    EXPECT_EQ(model->loads, 2);
    EXPECT_TRUE(voices->isChecked());
    // A screen reader's Toggle action changes the setting too, not only the switch.
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(voices)->actionInterface();
    ASSERT_TRUE(actions);
    actions->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(state->voices().voiceMemoryEnabled());
    EXPECT_FALSE(settings.get(core::setting::voiceMemoryEnabled));
}

// The same steps run twice, first with the bed's own voice memory and then with one whose files
// cannot be changed. Cancel must leave the row as it was, and a confirmed deletion must report on
// that same row how it went.
TEST_F(SettingsCards, ForgetAllVoicesAsksAndShowsAFailure) {
    // A memory whose file can be neither removed nor emptied.
    bool writable = true;
    speakers::VoiceMemoryStore stuck(dir.file(QStringLiteral("voice-memory.json")), clock,
                                     testsupport::stuckVoiceFiles(writable));
    speakers::VoiceVector voice;
    voice.vector.assign(256, 0.0f);
    // A single 1 among 256 values makes a vector of length 1; all zeros would have no direction to
    // compare.
    voice.vector[0] = 1.0f;
    voice.seconds = 30;
    stuck.recordPending(QStringLiteral("A"), {{0, voice}});

    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "working");
        // The view shows the state object, so it has to go first.
        view.reset();
        state.reset();
        writable = !fails;
        app::AppState::Dependencies d = recordingDependencies();
        if (fails) d.voiceMemory = &stuck;
        state = build(std::move(d));
        open();
        SettingsRow* row = rowTitled(QStringLiteral("Forget all voices"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->description(),
                  QStringLiteral("Deletes every voice print on this computer. Names already on notes stay."));
        // Cancel changes nothing.
        find<QPushButton>(QStringLiteral("Forget"))->click();
        // click() has already returned here, so the confirmation does not block its caller and the
        // test can press its buttons.
        ASSERT_TRUE(view->transcription()->forgetVoicesConfirmation());
        EXPECT_EQ(view->transcription()->forgetVoicesConfirmation()->text(), QStringLiteral("Forget all voices?"));
        view->transcription()->forgetVoicesConfirmation()->escapeButton()->click();
        EXPECT_EQ(row->description(),
                  QStringLiteral("Deletes every voice print on this computer. Names already on notes stay."));

        // Asked anew, since Cancel ended the first confirmation.
        find<QPushButton>(QStringLiteral("Forget"))->click();
        view->transcription()
            ->forgetVoicesConfirmation()
            ->findChild<QPushButton*>(QStringLiteral("forgetAllVoices"))
            ->click();
        if (fails) {
            // Compares the beginning alone, because the reason for the failure follows it.
            EXPECT_TRUE(row->description().startsWith(QStringLiteral("Couldn't forget voices: ")))
                << row->description().toStdString();
            EXPECT_EQ(row->descriptionLabel()->palette().color(QPalette::WindowText),
                      ui::common::color(core::theme::palette::warning));
        } else {
            EXPECT_EQ(row->description(), QStringLiteral("Deleted. Nothing is remembered about anyone's voice."));
        }
    }
}

// Five clicks on the version row make a series as long as no pause exceeds 2.5 s, and a finished
// series opens the developer window once. With clicks at 0, 1, 2, 3 and 6 s the last pause is 3 s,
// so the click at 6 is the first of a new series, which those at 7, 8, 9 and 10 complete.
TEST_F(SettingsCards, TheDeveloperUnlock) {
    start({}, true);
    struct Case {
        const char* name;
        // Counted from the start of the case, not from the click before.
        std::vector<double> clicksAt;  // seconds
        bool listed;
        int opens;
    };
    const std::vector<Case> cases = {
        {"five quick clicks", {0, 1, 2, 3, 4}, true, 1},
        {"a gap of exactly 2.5 s counts", {0, 2.5, 5, 7.5, 10}, true, 1},
        {"a longer pause starts over", {0, 1, 2, 3, 6}, true, 0},
        {"and four more finish the new series", {0, 1, 2, 3, 6, 7, 8, 9, 10}, true, 1},
        {"a sixth click starts a new series", {0, 1, 2, 3, 4, 4.5}, true, 1},
        {"an unlisted account never counts", {0, 0.1, 0.2, 0.3, 0.4}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsView::Options o;
        o.developer = [listed = c.listed](const account::SessionUser& user) {
            return listed && user.email == QStringLiteral("ana@example.com");
        };
        // A new view for every case, so that no half-finished series carries over.
        open(std::move(o));
        int opens = 0;
        auto counter = QObject::connect(&state->windows(), &app::WindowRequests::developerWindowRequested, view.get(),
                                        [&] { ++opens; });
        // The clock is not set back between the cases, so the times in the table are added to
        // where it stands now.
        const std::int64_t origin = clock.monotonicMs();
        for (double at : c.clicksAt) {
            // Advances by the distance from now to the click's time: for clicks at 0 and 2.5 s,
            // first by 0 and then by 2500 ms.
            clock.advance(origin + std::int64_t(at * 1000) - clock.monotonicMs());
            QTest::mouseClick(view->findChild<QWidget*>(QStringLiteral("versionRow")), Qt::LeftButton);
        }
        EXPECT_EQ(opens, c.opens);
        // The slot writes to this round's local counter, while the view that the connection is
        // tied to lives on past the round. Left connected, a later request could write to a
        // variable that is gone.
        QObject::disconnect(counter);
    }
}

}  // namespace
