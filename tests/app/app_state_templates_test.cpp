// Note templates through the state object: the default for new meetings, one
// note's own template (which summarises the note again), the user's own ones.
#include "RecordingServices.h"
#include "llm/NoteTemplate.h"
#include "llm/NoteTemplateStore.h"
#include "llm/Summarizer.h"
#include "support/AppStateTestSupport.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

// Answers at once and keeps each request's guidance.
class GuidanceRecordingSummarizer final : public llm::Summarizer {
public:
    bool isConfigured() const override { return true; }
    // Records the request when the coroutine body runs, then returns a fixed summary without
    // suspending. An absent guidance is written as "none", so a note "A" summarised without one
    // leaves "A: none".
    QCoro::Task<llm::SummaryOutcome> summarize(Session session, std::optional<QString> guidance) const override {
        asked.append(session.id + QStringLiteral(": ") + guidance.value_or(QStringLiteral("none")));
        co_return llm::SummaryOutcome::summary(QStringLiteral("### Summary\n- done"));
    }
    // Mutable because summarize() is const; entries stand in the order the requests came.
    mutable QStringList asked;
};

// The sync and mirror recorders both write to heard, so their calls can be compared in one order.
// The fixture keeps its own pointer to the summarizer to read what was asked after a state has
// received it.
struct AppStateTemplates : ::testing::Test, apptest::AppStateTestBed {
    QStringList heard;
    std::shared_ptr<GuidanceRecordingSummarizer> summarizer = std::make_shared<GuidanceRecordingSummarizer>();

    AppStateTemplates() { useDatabase(); }

    // Can be called several times in one test: the states share the fixture's store and settings,
    // which is how a restart is played out.
    std::unique_ptr<AppState> make() {
        AppState::Dependencies d = recordingDependencies();
        d.summarizer = summarizer;
        d.sync = std::make_shared<apptest::SyncRecorder>(heard);
        d.agentMirror = std::make_shared<apptest::MirrorRecorder>(heard);
        // An empty optional means there is no future to wait for after a meeting.
        d.afterMeeting = [](const app::FinishedRecording&) { return std::optional<QFuture<void>>(); };
        return build(std::move(d));
    }

    // Writes a finished note straight to the store, so it has to run before make() for the new
    // state to find it. The return type stays void because ASSERT_TRUE needs that.
    void seed(const QString& id, std::optional<QString> templateID, bool withTranscript) {
        Session s = Session::makeNew(core::Date(1'700'000'000.0), QStringLiteral("EARLIER-DEVICE"));
        s.id = id;
        s.endedAt = core::Date(1'700'000'600.0);
        s.notes = QStringLiteral("notes of ") + id;
        s.templateID = std::move(templateID);
        if (withTranscript) {
            Session::Segment line;
            line.track = Track::them;
            line.text = QStringLiteral("we hired two people");
            line.endMs = 900;
            s.segments.push_back(line);
        }
        ASSERT_TRUE(store->save(s));
    }
    // Flushes first so that the state's pending writes are in before the store is read. A missing
    // note and a note without a template both give nullopt.
    std::optional<QString> storedTemplate(AppState& state, const QString& id) {
        state.flushJournal();
        for (const Session& s : store->loadAll())
            if (s.id == id) return s.templateID;
        return std::nullopt;
    }
};

const QString kStandup = QStringLiteral("builtin.standup");

TEST_F(AppStateTemplates, AStoredNotesTemplateIsSavedAndSummarisedAgainOnlyWhenItChanges) {
    struct Case {
        const char* name;
        std::optional<QString> before;  // the note's templateID
        QString chosen;
        bool withTranscript;
        bool saved;
        bool summarised;
    };
    // No template counts as builtin.general, so choosing that one changes nothing. An ID that
    // matches no template is still saved when it differs from the note's own, and a note without a
    // transcript is saved but not summarised.
    const Case cases[] = {
        {"general over no template", std::nullopt, "builtin.general", true, false, false},
        {"the same template", kStandup, kStandup, true, false, false},
        {"the same unknown template", QStringLiteral("GONE"), "GONE", true, false, false},
        {"another template", std::nullopt, kStandup, true, true, true},
        {"an unknown template", kStandup, "GONE", true, true, true},
        {"no transcript", std::nullopt, kStandup, false, true, false},
    };
    // Every case reuses the ID "A" in the same store, so both records are cleared and the note is
    // seeded again before a new state is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        summarizer->asked.clear();
        seed("A", c.before, c.withTranscript);
        auto state = make();
        const core::Date editedBefore = state->library().session("A")->editedAt;
        // Moves time on so that a save's editedAt differs from the one the note had before.
        clock.advance(60'000);

        state->setTemplate(c.chosen, "A");
        // A copy taken at once, which shows that the edit itself doesn't wait for the summary.
        const Session after = *state->library().session("A");
        EXPECT_EQ(after.templateID, c.saved ? std::optional<QString>(c.chosen) : c.before);
        EXPECT_EQ(after.editedAt, c.saved ? clock.now() : editedBefore);
        EXPECT_EQ(storedTemplate(*state, "A"), after.templateID);
        // The template's save is heard first by sync, and by the mirror once
        // it is stored; a summary's saves follow.
        EXPECT_EQ(heard.mid(0, 1), c.saved ? QStringList{"sync.change"} : QStringList{});
        // Summaries run asynchronously, so asked is compared only once none is in progress.
        ASSERT_TRUE(testsupport::waitUntil([&] { return state->library().summarizingSessionIDs().isEmpty(); }));
        if (c.saved) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return heard.contains("mirror.run"); }));
        } else {
            EXPECT_TRUE(heard.isEmpty());
        }
        // A template with an empty prompt reaches the summarizer as no guidance, hence "none"
        // below. The whole list is compared, so a second request for the same change would fail
        // the case.
        const QString guidance = llm::NoteTemplate::resolve(c.chosen, state->library().templates()).promptFragment;
        EXPECT_EQ(summarizer->asked, c.summarised
                                         ? QStringList{"A: " + (guidance.isEmpty() ? QStringLiteral("none") : guidance)}
                                         : QStringList{});
    }
}

TEST_F(AppStateTemplates, TheLiveNotesTemplateGoesToItsJournalOnly) {
    auto state = make();
    state->live().startSession(QStringLiteral("Standup"), std::nullopt, std::nullopt, std::nullopt, false);
    const QString live = state->live().activeSession()->id;
    state->flushJournal();

    state->setTemplate(kStandup, live);
    EXPECT_EQ(state->live().activeSession()->templateID, kStandup);
    state->flushJournal();
    // A separate journal object reads the directory, so this checks what was written rather than
    // what the state holds in memory.
    EXPECT_EQ(sessions::ActiveSessionJournal(dir.path()).load()->templateID, kStandup);
    EXPECT_TRUE(store->loadAll().empty());
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(summarizer->asked.isEmpty());
    state->live().cancelActiveSession();
}

TEST_F(AppStateTemplates, CustomTemplatesAreKeptAsTypedEachWithItsOwnID) {
    auto state = make();
    // Both templates get the same name, spaces included, and the second has an empty prompt:
    // neither is trimmed, refused or merged.
    const llm::NoteTemplate first = state->addCustomTemplate(QStringLiteral(" Retro "), QStringLiteral("List wins."));
    const llm::NoteTemplate second = state->addCustomTemplate(QStringLiteral(" Retro "), QStringLiteral(""));

    // QUuid's default text is lowercase and in braces, and would fail this pattern on both counts.
    const QRegularExpression upperUuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const llm::NoteTemplate& t : {first, second}) {
        EXPECT_TRUE(upperUuid.match(t.id).hasMatch()) << t.id.toStdString();
        EXPECT_EQ(t.name, " Retro ");
        EXPECT_FALSE(t.isBuiltin);
    }
    EXPECT_NE(first.id, second.id);
    const app::NoteTemplates& listed = state->library().templates();
    // Custom templates follow the builtin ones in the order they were added, so the second is
    // last.
    ASSERT_EQ(listed.size(), llm::NoteTemplate::builtins().size() + 2);
    EXPECT_EQ(listed.back(), second);

    // The template store returns the custom templates alone, without the builtin ones.
    const std::vector<llm::NoteTemplate> saved = state->templateStore()->loadCustom();
    EXPECT_TRUE(QFile::exists(state->templateStore()->fileURL()));
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], first);
    EXPECT_EQ(saved[1], second);
}

TEST_F(AppStateTemplates, TheDefaultTemplateIsRememberedWhileItExists) {
    {
        // The inner scope destroys this state before the next is built, so the choice can only
        // carry over through what was saved.
        auto state = make();
        const llm::NoteTemplate retro = state->addCustomTemplate(QStringLiteral("Retro"), QStringLiteral("Wins."));
        state->setDefaultTemplate(retro.id);
        EXPECT_EQ(state->library().selectedTemplateID(), retro.id);
        EXPECT_EQ(settings.get(core::setting::selectedTemplateID), retro.id);
    }
    {
        auto state = make();
        // The setting still holds the ID of "Retro" from the first block, and that template is
        // found again among the saved ones.
        EXPECT_EQ(state->library().selectedTemplateID(), settings.get(core::setting::selectedTemplateID));
        state->setDefaultTemplate(QStringLiteral("NO-SUCH-TEMPLATE"));
    }
    // A third state, built after an ID that matches no template was chosen, falls back to the
    // general one.
    EXPECT_EQ(make()->library().selectedTemplateID(), "builtin.general");
}

}  // namespace
