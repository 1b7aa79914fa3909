// Summaries and titles of finished notes: one summary per note at a time,
// requests meanwhile collapsing into one more, the outcome landing wherever
// the note is when it comes; typed titles and titles redone from summaries;
// the missing summaries made one after another. And the real summariser over
// the loopback language-model service, into a SQLite store.
#include "fakes/FakeLlmServer.h"
#include "llm/AttestedSummarizer.h"
#include "llm/NoteTemplate.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/Summarizer.h"
#include "llm/SummaryPrompt.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A summary the test answers when it likes. Named outside the anonymous
// namespace: the summariser's coroutine keeps it in its frame.
struct SummariesTestHeldSummary {
    sessions::Session session;
    std::optional<QString> guidance;
    // Empty until release() sets it, and kept afterwards, so an answered call can be told from a
    // waiting one.
    std::optional<llm::SummaryOutcome> outcome;
    // The suspended coroutine that release() resumes; null before it suspends and again once it
    // has been resumed.
    std::coroutine_handle<> waiting;
};

// Holds a plain pointer: the coroutine's own parameter keeps the summary
// alive, and the awaiter stays trivial to destroy.
struct SummariesTestHeldAwaiter {
    SummariesTestHeldSummary* held;
    // If the outcome is there already, the coroutine goes on without suspending and no handle is
    // stored.
    bool await_ready() const noexcept { return held->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { held->waiting = h; }
    // Returns a copy, because the outcome must stay set for release(), releaseAll() and waiting()
    // to check.
    llm::SummaryOutcome await_resume() const { return *held->outcome; }
};

// Starts at once, as QCoro tasks do, and runs up to the co_await. By the time the task is returned
// the handle is stored and release() can resume it.
inline QCoro::Task<llm::SummaryOutcome> summariesTestAnswer(std::shared_ptr<SummariesTestHeldSummary> held) {
    const llm::SummaryOutcome outcome = co_await SummariesTestHeldAwaiter{held.get()};
    co_return outcome;
}

namespace {

using app::AppState;
using llm::SummaryOutcome;
using sessions::Session;

const QString kFailure = QStringLiteral("Summarization failed. Retry.");

// Records every summary asked for and answers each when the test releases it,
// on the spot: what the answer changes has happened when release() returns.
class ScriptedSummarizer final : public llm::Summarizer {
public:
    bool isConfigured() const override { return configured; }
    // Not a coroutine itself: it notes the call and hands back the task of summariesTestAnswer().
    // The call is therefore in `calls` as soon as the library has asked, and tests can check it
    // without waiting.
    QCoro::Task<SummaryOutcome> summarize(Session session, std::optional<QString> guidance) const override {
        auto held = std::make_shared<SummariesTestHeldSummary>();
        held->session = std::move(session);
        held->guidance = std::move(guidance);
        calls.push_back(held);
        return summariesTestAnswer(held);
    }

    // Answers call `i`.
    void release(std::size_t i, SummaryOutcome outcome) {
        // Refers to the held summary and not to its slot in `calls`. Resuming may start another
        // summary, which appends to that vector and can move its slots.
        SummariesTestHeldSummary& held = *calls.at(i);
        ASSERT_FALSE(held.outcome) << "call " << i << " was answered already";
        // Set before the resume, because await_resume() reads it straight away.
        held.outcome = std::move(outcome);
        // The handle is cleared before it is resumed, so the same suspension can't be resumed
        // twice.
        if (std::coroutine_handle<> h = std::exchange(held.waiting, {})) h.resume();
    }
    // Answers every call still waiting, so no task is left suspended.
    void releaseAll() {
        // Goes by index and reads the size anew each round: an answer can start a rerun, which
        // adds a call while the loop is running. That call is then answered too.
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (!calls[i]->outcome) release(i, SummaryOutcome::nothingToSummarize());
    }
    // The ids in the order asked for, with repeats, so a rerun of A reads as A, A.
    QStringList calledIDs() const {
        QStringList ids;
        for (const auto& c : calls) ids.append(c->session.id);
        return ids;
    }
    std::size_t waiting() const {
        std::size_t n = 0;
        for (const auto& c : calls) n += c->outcome ? 0 : 1;
        return n;
    }

    bool configured = true;
    // Mutable because summarize() is const and still has to record the call.
    mutable std::vector<std::shared_ptr<SummariesTestHeldSummary>> calls;
};

// Counts the saves of each note.
class SaveCountingStore final : public sessions::SessionStore {
public:
    bool save(const Session& session) override {
        // Test data goes straight to `inner`, so only saves made through the state object are
        // counted.
        ++saves[session.id];
        return inner.save(session);
    }
    bool deleteSession(const QString& id) override { return inner.deleteSession(id); }
    std::vector<Session> loadAllThrowing() const override { return inner.loadAllThrowing(); }
    bool isDurable() const override { return true; }
    // What the store holds now. Saves are queued, so flush the state object before relying on a
    // recent change.
    std::optional<Session> stored(const QString& id) const {
        for (Session& s : inner.loadAll())
            if (s.id == id) return std::move(s);
        return std::nullopt;
    }

    std::map<QString, int> saves;
    sessions::InMemorySessionStore inner;
};

// A finished note with one line, `minutes` minutes into the clock's day, with
// an application-chosen title.
Session summaryNote(const QString& id, int minutes = 0, const QString& title = QStringLiteral("Zoom meeting")) {
    // With minutes = 10 the note starts at 700000600 and ends ten minutes later, at 700001200.
    Session s = Session::makeNew(core::Date(700000000.0 + minutes * 60.0), QStringLiteral("DEVICE"));
    s.id = id;
    s.title = title;
    s.endedAt = core::Date(700000000.0 + minutes * 60.0 + 600);
    Session::Segment line;
    line.track = Session::Track::them;
    line.speaker = QStringLiteral("Ana");
    // The id is part of the line, so a test can tell which note's words reached the summariser.
    line.text = QStringLiteral("We ship on Friday, ") + id;
    line.startMs = 0;
    line.endMs = 2000;
    s.segments = {line};
    return s;
}

SummaryOutcome summaryTitled(const QString& heading) {
    // The heading is what a new title is taken from: summaryTitled("Budget") gives "### Budget", a
    // blank line and "- Ship on Friday", and the title can become "Budget".
    return SummaryOutcome::summary(QStringLiteral("### ") + heading + QStringLiteral("\n\n- Ship on Friday"));
}

struct AppStateSummaries : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<SaveCountingStore> counting = std::make_shared<SaveCountingStore>();
    std::shared_ptr<ScriptedSummarizer> summarizer = std::make_shared<ScriptedSummarizer>();
    std::unique_ptr<AppState> state;

    AppStateSummaries() { store = counting; }
    ~AppStateSummaries() override {
        // The state object goes first, so the answers released next find no library to change.
        // Releasing them lets the suspended coroutines finish instead of leaking their frames.
        state.reset();
        summarizer->releaseAll();
    }

    // Builds the state object over these notes, in this order.
    void launch(const std::vector<Session>& notes) {
        // Saved past the counter, so saves() starts at 0 for the notes given here.
        for (const Session& s : notes) counting->inner.save(s);
        AppState::Dependencies d = recordingDependencies();
        d.summarizer = summarizer;
        state = build(std::move(d));
        // The store lists newest first; keep the order given.
        app::SessionList listed;
        // Puts complete notes into the list, lines included, in place of what was loaded at
        // startup.
        for (const Session& s : notes) listed.append(std::make_shared<const Session>(s));
        state->library().setSessions(std::move(listed));
    }
    app::Library& library() { return state->library(); }
    // The reference lasts only as long as the library keeps that very copy. A change to the note
    // replaces the copy, so call this again after each step. A missing note fails the test and
    // gives an empty one, not a null dereference.
    const Session& listed(const QString& id) {
        const Session* s = library().session(id).get();
        if (!s) ADD_FAILURE() << "note " << id.toStdString() << " is not listed";
        static const Session none;
        return s ? *s : none;
    }
    int saves(const QString& id) {
        // Without the flush a queued save would not be counted yet.
        state->flushJournal();
        return counting->saves[id];
    }
    // Reads the journal from disk; nullopt when there is none. Flush first to see the latest
    // change.
    std::optional<Session> journalled() const { return sessions::ActiveSessionJournal(dir.path()).load(); }
    // Lets a backfill pass take its next poll.
    void poll() { clock.advance(app::Library::kBackfillPollMs); }
};

// ---- one summary at a time

TEST_F(AppStateSummaries, RequestsDuringASummaryCollapseIntoOneMoreAfterIt) {
    struct Case {
        const char* name;
        std::function<void(app::Library&)> meanwhile;
    };
    const Case cases[] = {
        {"two regenerate requests",
         [](app::Library& l) {
             l.generateSummary("A");
             l.generateSummary("A");
         }},
        {"a notes edit", [](app::Library& l) { l.updateNotes(QStringLiteral("typed meanwhile"), "A"); }},
        {"an edit and a request",
         [](app::Library& l) {
             l.updateNotes(QStringLiteral("typed meanwhile"), "A");
             l.generateSummary("A");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own summariser, so the call indexes start at 0 again.
        summarizer = std::make_shared<ScriptedSummarizer>();
        launch({summaryNote("A")});
        library().generateSummary("A");
        ASSERT_EQ(summarizer->calls.size(), 1u);
        EXPECT_EQ(library().summarizingSessionIDs(), QSet<QString>{"A"});

        c.meanwhile(library());
        EXPECT_EQ(summarizer->calls.size(), 1u) << "nothing starts while one runs";
        // The mark is a set entry, so two requests for A leave the same single mark as one.
        EXPECT_EQ(library().resummarizeRequested(), QSet<QString>{"A"});

        int updates = 0;
        // Connected after the first start, so only the rerun and its outcome are counted.
        QObject::connect(&library(), &app::Library::sessionUpdated, [&](const QString& id) { updates += id == "A"; });
        // Resumes the first summary on the spot. The library finds the mark, drops this outcome
        // and asks again, all before release() returns.
        summarizer->release(0, summaryTitled(QStringLiteral("First")));
        ASSERT_EQ(summarizer->calls.size(), 2u) << "one more, started when the first returned";
        EXPECT_EQ(summarizer->calledIDs(), (QStringList{"A", "A"}));
        EXPECT_FALSE(listed("A").summary) << "the first outcome is never applied";
        EXPECT_EQ(listed("A").title, "Zoom meeting");
        EXPECT_EQ(library().summarizingSessionIDs(), QSet<QString>{"A"});
        EXPECT_TRUE(library().resummarizeRequested().isEmpty()) << "the mark is used up";

        summarizer->release(1, summaryTitled(QStringLiteral("Second")));
        EXPECT_EQ(summarizer->calls.size(), 2u);
        // Only the second outcome is applied, and the title is taken from its heading.
        EXPECT_EQ(listed("A").summary, "### Second\n\n- Ship on Friday");
        EXPECT_EQ(listed("A").title, "Second");
        EXPECT_TRUE(library().summarizingSessionIDs().isEmpty());
        ASSERT_TRUE(counting->stored("A"));
        // The store already holds the note from launch(), so the save with the summary has to be
        // flushed before its content is compared.
        state->flushJournal();
        EXPECT_EQ(counting->stored("A")->summary, "### Second\n\n- Ship on Friday");
        EXPECT_GE(updates, 2) << "the rerun's start and the summary each update the row";
        state.reset();
        // A fresh store for the next case, or the summary and the save count of this one would
        // carry over.
        counting = std::make_shared<SaveCountingStore>();
        store = counting;
    }
}

TEST_F(AppStateSummaries, ASummaryStartsWithTheTemplatesGuidanceAndClearsAnEarlierFailure) {
    Session a = summaryNote("A");
    a.summaryError = kFailure;
    a.templateID = QStringLiteral("builtin.standup");
    Session b = summaryNote("B");
    launch({a, b});
    int updates = 0;
    QObject::connect(&library(), &app::Library::sessionUpdated, [&] { ++updates; });
    QObject::connect(&library(), &app::Library::sessionsReset,
                     [] { ADD_FAILURE() << "a summary never resets the list"; });

    library().generateSummary("A");
    // The limit of one summary at a time is per note: A and B run side by side.
    library().generateSummary("B");
    ASSERT_EQ(summarizer->calls.size(), 2u);
    EXPECT_FALSE(listed("A").summaryError) << "cleared as the summary starts";
    // This save is for the cleared error. The second update counted below comes from B, whose row
    // changes as its summary starts.
    EXPECT_EQ(saves("A"), 1);
    EXPECT_EQ(updates, 2);
    const llm::NoteTemplate standup =
        llm::NoteTemplate::resolve(QStringLiteral("builtin.standup"), llm::NoteTemplate::builtins());
    ASSERT_FALSE(standup.promptFragment.isEmpty());
    // A's template supplies the guidance. B has no template set, falls back to General and is sent
    // none.
    EXPECT_EQ(summarizer->calls[0]->guidance, standup.promptFragment);
    EXPECT_FALSE(summarizer->calls[1]->guidance) << "General has no guidance";
    EXPECT_EQ(summarizer->calls[0]->session.segments, a.segments);

    // An unconfigured summariser: no flag, no save, no error.
    summarizer->configured = false;
    library().generateSummary("NOPE");
    // Ends both running summaries, so that the empty set checked below can't be hiding one that
    // was still under way.
    summarizer->release(0, summaryTitled(QStringLiteral("Standup notes")));
    summarizer->release(1, SummaryOutcome::failed(kFailure));
    // Taken after the outcomes have been saved, so the next request alone accounts for any
    // difference.
    const int savedA = saves("A");
    library().generateSummary("A");
    EXPECT_EQ(summarizer->calls.size(), 2u);
    EXPECT_TRUE(library().summarizingSessionIDs().isEmpty());
    EXPECT_EQ(saves("A"), savedA);
}

TEST_F(AppStateSummaries, ANoteResumedWhileItsSummaryRunsGetsItInTheLiveCopy) {
    launch({summaryNote("A")});
    library().generateSummary("A");
    // Resuming takes the note out of the library's list and makes it the live session while its
    // summary is still running.
    state->live().resumeSession("A");
    ASSERT_TRUE(state->live().activeSession());
    ASSERT_FALSE(library().session("A"));
    // The baseline includes whatever the start and the resume saved.
    const int stored = saves("A");

    summarizer->release(0, summaryTitled(QStringLiteral("Launch date agreed")));
    const app::SessionSnapshot live = state->live().activeSession();
    EXPECT_EQ(live->summary, "### Launch date agreed\n\n- Ship on Friday");
    EXPECT_EQ(live->title, "Launch date agreed");
    // The title came from the summary, not from the user, so a later summary may still replace it.
    EXPECT_FALSE(live->titleEdited);
    EXPECT_TRUE(library().summarizingSessionIDs().isEmpty());
    // The journal is written later than the live copy changes, so flush before reading it back.
    state->flushJournal();
    ASSERT_TRUE(journalled());
    EXPECT_EQ(journalled()->summary, live->summary);
    EXPECT_EQ(journalled()->title, "Launch date agreed");
    EXPECT_EQ(saves("A"), stored) << "the store gets it when the meeting is finalised";
    // The stored row stays as it was before the meeting was resumed, without the summary.
    EXPECT_FALSE(counting->stored("A")->summary);
    EXPECT_FALSE(library().session("A"));

    // A failure lands on the live copy too, keeping its summary.
    library().generateSummary("A", state->live().activeSession());
    summarizer->release(1, SummaryOutcome::failed(kFailure));
    EXPECT_EQ(state->live().activeSession()->summaryError, kFailure);
    // The failure is set beside the earlier summary and doesn't clear it.
    EXPECT_EQ(state->live().activeSession()->summary, live->summary);
    state->live().cancelActiveSession();
}

TEST_F(AppStateSummaries, TheFallbackIsUsedOnlyForANoteThatIsLiveAgain) {
    struct Case {
        const char* name;
        bool resumed;
        bool withFallback;
        std::optional<QString> summarisedNotes;  // none: nothing is summarised
    };
    const Case cases[] = {
        {"listed: the listed entry", false, true, QStringLiteral("listed notes")},
        {"live again: the fallback", true, true, QStringLiteral("fallback notes")},
        {"live again without a fallback", true, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        summarizer = std::make_shared<ScriptedSummarizer>();
        Session a = summaryNote("A");
        a.notes = QStringLiteral("listed notes");
        launch({a});
        if (c.resumed) state->live().resumeSession("A");
        Session fallback = a;
        // The two copies differ only in their notes, so the text that the summariser receives
        // shows which copy was used.
        fallback.notes = QStringLiteral("fallback notes");
        library().generateSummary("A", c.withFallback ? std::make_shared<const Session>(fallback) : nullptr);
        ASSERT_EQ(summarizer->calls.size(), c.summarisedNotes ? 1u : 0u);
        if (c.summarisedNotes) {
            EXPECT_EQ(summarizer->calls[0]->session.notes, *c.summarisedNotes);
        }
        // The running flag must agree with the call: a note for which nothing was started may not
        // be left marked as summarising.
        EXPECT_EQ(library().summarizingSessionIDs().contains("A"), c.summarisedNotes.has_value());
        if (state->live().activeSession()) state->live().cancelActiveSession();
        state.reset();
        // This summariser is about to be replaced, and the destructor releases only the last one.
        // The state object is gone already, so these answers change nothing.
        summarizer->releaseAll();
        counting = std::make_shared<SaveCountingStore>();
        store = counting;
    }

    // Neither listed nor live: nothing, fallback or not.
    launch({});
    library().generateSummary("GONE", std::make_shared<const Session>(summaryNote("GONE")));
    EXPECT_TRUE(summarizer->calls.empty());
    EXPECT_TRUE(library().summarizingSessionIDs().isEmpty());
}

TEST_F(AppStateSummaries, WhatAnOutcomeChangesOnAStoredNote) {
    const QString oldSummary = QStringLiteral("### Earlier\n\n- kept");
    struct Case {
        const char* name;
        std::optional<QString> summaryBefore;
        std::optional<QString> errorBefore;
        bool deleteMeanwhile;
        SummaryOutcome outcome;
        std::optional<QString> summaryAfter;
        std::optional<QString> errorAfter;
        // Whether the outcome itself saves the note and updates its row; what the start of the
        // summary did isn't counted.
        bool savedAgain;
    };
    const Case cases[] = {
        {"a summary", std::nullopt, kFailure, false, summaryTitled(QStringLiteral("Budget")),
         QStringLiteral("### Budget\n\n- Ship on Friday"), std::nullopt, true},
        {"a failure keeps the earlier summary", oldSummary, std::nullopt, false, SummaryOutcome::failed(kFailure),
         oldSummary, kFailure, true},
        {"an empty transcript changes nothing, the old error stays cleared", std::nullopt, kFailure, false,
         SummaryOutcome::nothingToSummarize(), std::nullopt, std::nullopt, false},
        {"deleted meanwhile", std::nullopt, std::nullopt, true, summaryTitled(QStringLiteral("Budget")), std::nullopt,
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        summarizer = std::make_shared<ScriptedSummarizer>();
        Session a = summaryNote("A", 0, QStringLiteral("Weekly sync"));
        a.summary = c.summaryBefore;
        a.summaryError = c.errorBefore;
        launch({a});
        library().generateSummary("A");
        if (c.deleteMeanwhile) {
            ASSERT_TRUE(library().deleteSession("A"));
        }
        // Taken after the start and the deletion. For the notes with an earlier error the start
        // has already saved once.
        const int savesBefore = saves("A");
        int updates = 0;
        // Connected late for the same reason: only the outcome's own update is counted.
        QObject::connect(&library(), &app::Library::sessionUpdated, [&] { ++updates; });

        summarizer->release(0, c.outcome);
        EXPECT_TRUE(library().summarizingSessionIDs().isEmpty());
        EXPECT_EQ(saves("A"), savesBefore + (c.savedAgain ? 1 : 0));
        EXPECT_EQ(updates, c.savedAgain ? 1 : 0);
        if (c.deleteMeanwhile) {
            EXPECT_FALSE(library().session("A"));
            // Saving the late outcome would put the deleted note back into the store.
            EXPECT_FALSE(counting->stored("A"));
        } else {
            EXPECT_EQ(listed("A").summary, c.summaryAfter);
            EXPECT_EQ(listed("A").summaryError, c.errorAfter);
            // The heading "Budget" would replace an automatic title, but "Weekly sync" doesn't
            // count as one.
            EXPECT_EQ(listed("A").title, "Weekly sync") << "not an application's title";
            ASSERT_TRUE(counting->stored("A"));
            EXPECT_EQ(counting->stored("A")->summary, c.summaryAfter);
            EXPECT_EQ(counting->stored("A")->summaryError, c.errorAfter);
        }
        state.reset();
        counting = std::make_shared<SaveCountingStore>();
        store = counting;
    }
}

TEST_F(AppStateSummaries, AStoppedRecordingIsSummarisedOnceItIsListed) {
    launch({});
    state->live().startSession(QStringLiteral("Zoom meeting"), std::nullopt, std::nullopt, std::nullopt, false);
    // Feeds 1.5 seconds of far-end audio. The wait that follows makes sure that the recording has
    // a line, and so something to summarise, before it is stopped.
    feed(capture, Session::Track::them, 1.5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() == 1; }));
    // A copy of the id, because the live session is gone after the stop.
    const QString id = state->live().activeSession()->id;
    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !summarizer->calls.empty(); }));
    EXPECT_TRUE(library().session(id)) << "listed before its summary is asked for";
    EXPECT_FALSE(state->live().activeSession());
    EXPECT_EQ(summarizer->calls[0]->session.segments.size(), 1u);
    EXPECT_EQ(library().summarizingSessionIDs(), QSet<QString>{id});
    // The stop has to be finished before the answer comes, so that the three saves counted at the
    // end happen in a known order.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }));

    summarizer->release(0, summaryTitled(QStringLiteral("Launch date agreed")));
    EXPECT_EQ(listed(id).title, "Launch date agreed");
    // Its saves queued behind the stop's: the store ends with the summary.
    state->flushJournal();
    ASSERT_TRUE(counting->stored(id));
    EXPECT_EQ(counting->stored(id)->title, "Launch date agreed");
    EXPECT_EQ(counting->stored(id)->summary, listed(id).summary);
    // For example, a stop that saved twice would give 4, and a start that saved nothing would give
    // 2.
    EXPECT_EQ(saves(id), 3) << "the stop, the summary's start and its outcome";
}

// ---- titles

TEST_F(AppStateSummaries, ASummaryRetitlesOnlyAnApplicationsTitle) {
    struct Case {
        const char* name;
        QString title;
        bool typed;
        bool calendar;
        QString titleAfter;
    };
    const Case cases[] = {
        {"an application's title", QStringLiteral("Zoom meeting"), false, false, QStringLiteral("Launch date agreed")},
        {"a typed title", QStringLiteral("Zoom meeting"), true, false, QStringLiteral("Zoom meeting")},
        {"a calendar meeting", QStringLiteral("Zoom meeting"), false, true, QStringLiteral("Zoom meeting")},
        {"a title of its own", QStringLiteral("Budget review"), false, false, QStringLiteral("Budget review")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        summarizer = std::make_shared<ScriptedSummarizer>();
        Session a = summaryNote("A", 0, c.title);
        // A calendar event protects the title even when its text looks like an application's.
        if (c.calendar) a.calendarEventID = QStringLiteral("event-1");
        launch({a});
        // Renaming to the same text leaves the title as it is but marks it as typed, which is the
        // only difference from the first case.
        if (c.typed) library().rename("A", c.title);
        const testsupport::LogLines log;
        library().generateSummary("A");
        summarizer->release(0, summaryTitled(QStringLiteral("Launch date agreed")));
        EXPECT_EQ(listed("A").title, c.titleAfter);
        EXPECT_EQ(listed("A").titleEdited, c.typed);
        // True for the first case only; the other three expect their old title and no log line.
        const bool retitled = c.titleAfter != c.title;
        EXPECT_EQ(
            log.count(QStringLiteral("Summary"), QStringLiteral("titled A \"Launch date agreed\" from its summary")),
            retitled ? 1 : 0);
        // Asks again through the other way of retitling: the first note has its new title already
        // and the others stay protected, so the count is 0.
        EXPECT_EQ(library().retitleFromSummaries(), 0);
        EXPECT_EQ(listed("A").title, c.titleAfter);
        state.reset();
        counting = std::make_shared<SaveCountingStore>();
        store = counting;
    }
}

TEST_F(AppStateSummaries, RenamesAreTrimmedAndTheSameTitleSavesOnce) {
    launch({summaryNote("A")});
    int updates = 0;
    QObject::connect(&library(), &app::Library::sessionUpdated, [&] { ++updates; });
    // Nothing is left after trimming, so the rename is ignored: no save, no update, and the title
    // isn't marked as typed.
    library().rename("A", QStringLiteral(" \n\t"));
    EXPECT_EQ(saves("A"), 0);
    EXPECT_EQ(updates, 0);
    EXPECT_FALSE(listed("A").titleEdited);

    // The unchanged automatic title becomes the user's: saved once, then nothing.
    for (int i = 0; i < 2; ++i) library().rename("A", QStringLiteral(" Zoom meeting\n"));
    // The first call turns titleEdited on and saves. The second finds both the trimmed title and
    // the mark unchanged and does nothing.
    EXPECT_EQ(saves("A"), 1);
    EXPECT_EQ(updates, 1);
    EXPECT_TRUE(listed("A").titleEdited);
    EXPECT_EQ(counting->stored("A")->title, "Zoom meeting");
    EXPECT_TRUE(counting->stored("A")->titleEdited);
}

TEST_F(AppStateSummaries, RetitlingFromSummariesRenamesTheAutomaticTitlesAndSavesThem) {
    Session a = summaryNote("A");
    a.summary = QStringLiteral("### Hiring plan\n\n- two roles");
    Session b = summaryNote("B", 1, QStringLiteral("Slack huddle"));
    b.summary = QStringLiteral("### Budget\n");
    Session typed = summaryNote("T", 2);
    typed.summary = QStringLiteral("### Not this");
    typed.titleEdited = true;
    Session calendar = summaryNote("C", 3);
    calendar.summary = QStringLiteral("### Nor this");
    calendar.calendarEventID = QStringLiteral("event-1");
    Session same = summaryNote("S", 4, QStringLiteral("Budget"));
    // The heading differs from the title only in its capital letter, and the note is neither
    // renamed nor counted.
    same.summary = QStringLiteral("### budget");
    launch({a, b, typed, calendar, same});

    const testsupport::LogLines log;
    // A and B are renamed. T was typed, C belongs to a calendar event and S keeps "Budget".
    EXPECT_EQ(library().retitleFromSummaries(), 2);
    EXPECT_EQ(listed("A").title, "Hiring plan");
    EXPECT_EQ(listed("B").title, "Budget");
    EXPECT_EQ(listed("T").title, "Zoom meeting");
    EXPECT_EQ(listed("C").title, "Zoom meeting");
    EXPECT_EQ(listed("S").title, "Budget");
    for (const char* id : {"A", "B"}) {
        // Being retitled doesn't count as typing, so a later summary can change the title again.
        EXPECT_FALSE(listed(id).titleEdited) << id << ": the title stays the application's";
        EXPECT_EQ(saves(id), 1) << id;
        EXPECT_EQ(counting->stored(id)->title, listed(id).title) << id;
    }
    for (const char* id : {"T", "C", "S"}) EXPECT_EQ(saves(id), 0) << id;
    EXPECT_EQ(log.messages(QStringLiteral("Summary")),
              QStringList{QStringLiteral("named 2 meeting(s) from their summaries")});

    // Nothing left to do: 0, and no line.
    EXPECT_EQ(library().retitleFromSummaries(), 0);
    EXPECT_EQ(log.messages(QStringLiteral("Summary")).size(), 1);
}

// ---- the backfill

TEST_F(AppStateSummaries, TheBackfillSaysHowManyItMakes) {
    struct Case {
        int notes;
        QString line;
    };
    for (const Case& c : {Case{1, QStringLiteral("backfilling 1 missing summary")},
                          Case{3, QStringLiteral("backfilling 3 missing summaries")}}) {
        SCOPED_TRACE(c.notes);
        summarizer = std::make_shared<ScriptedSummarizer>();
        std::vector<Session> notes;
        for (int i = 0; i < c.notes; ++i) notes.push_back(summaryNote(QStringLiteral("N%1").arg(i), i));
        launch(notes);
        const testsupport::LogLines log;
        library().backfillMissingSummaries();
        // One line for the whole pass, with the singular used for exactly one note.
        EXPECT_EQ(log.messages(QStringLiteral("Summary")), QStringList{c.line});
        EXPECT_TRUE(library().isBackfillingSummaries());
        // The note being summarised still counts: with three notes the number is 3 while the first
        // one runs.
        EXPECT_EQ(library().backfillRemaining(), c.notes);
        state.reset();
        // Lets the one running summary finish before its summariser is replaced. The state object
        // is gone, so the answer is applied nowhere.
        summarizer->releaseAll();
        // The pass asleep between its polls wakes, finds its library gone and ends.
        poll();
        counting = std::make_shared<SaveCountingStore>();
        store = counting;
    }
}

TEST_F(AppStateSummaries, TheBackfillGoesEarliestFirstOneAtATimeAndCountsDown) {
    // Listed as the store lists them; Y and W started at the same time.
    Session x = summaryNote("X", 30);
    Session y = summaryNote("Y", 10);
    Session z = summaryNote("Z", 20);
    // Starts when Y does. Y is listed first and is taken first, so ties keep the order of the
    // list.
    Session w = summaryNote("W", 10);
    Session done = summaryNote("D", 5);
    // The next three notes must be left out: D has a summary, P has an error that a retry wouldn't
    // help, and Q has no lines.
    done.summary = QStringLiteral("### Done");
    Session permanent = summaryNote("P", 1);
    permanent.summaryError = QStringLiteral("The transcript is too long to summarize.");
    Session silent = summaryNote("Q", 2);
    silent.segments.clear();
    launch({x, y, z, w, done, permanent, silent});
    std::vector<int> remaining;
    // Records the count at each change, so steps that happen within a single poll are seen too.
    QObject::connect(&library(), &app::Library::backfillRemainingChanged,
                     [&] { remaining.push_back(library().backfillRemaining()); });

    library().backfillMissingSummaries();
    ASSERT_EQ(summarizer->calledIDs(), QStringList{"Y"});
    // X, Y, Z and W are the candidates. By start time they go Y (10), W (10), Z (20), X (30).
    EXPECT_EQ(remaining, std::vector<int>{4});

    // A second start while the pass runs changes nothing.
    const testsupport::LogLines log;
    library().backfillMissingSummaries();
    EXPECT_TRUE(log.messages(QStringLiteral("Summary")).isEmpty());
    EXPECT_EQ(summarizer->calls.size(), 1u);

    // Polled every 0.2 s: the next note starts only after this one's summary.
    poll();
    // Y is still running, so the poll only goes back to sleep.
    EXPECT_EQ(summarizer->calls.size(), 1u);
    summarizer->release(0, summaryTitled(QStringLiteral("Y")));
    // The outcome doesn't start the next note by itself; the pass notices it at its next poll.
    EXPECT_EQ(summarizer->calls.size(), 1u);
    poll();
    EXPECT_EQ(summarizer->calledIDs(), (QStringList{"Y", "W"}));
    EXPECT_EQ(library().backfillRemaining(), 3);

    // Z gets its summary elsewhere meanwhile, and W fails: both count as handled.
    library().generateSummary("Z");
    summarizer->release(2, summaryTitled(QStringLiteral("Z")));
    summarizer->release(1, SummaryOutcome::failed(kFailure));
    // One poll does three things: W is counted as handled though it failed, Z is passed over
    // because it has a summary by now, and X is started. The count drops from 3 to 1.
    poll();
    EXPECT_EQ(summarizer->calledIDs(), (QStringList{"Y", "W", "Z", "X"})) << "Z is not asked for twice";
    EXPECT_EQ(library().backfillRemaining(), 1);

    // X is deleted while its summary runs: counted all the same.
    ASSERT_TRUE(library().deleteSession("X"));
    poll();
    EXPECT_FALSE(library().isBackfillingSummaries());
    EXPECT_EQ(library().backfillRemaining(), 0);
    // One step for each of the four candidates. The 2 was reached and left within the poll that
    // passed over Z.
    EXPECT_EQ(remaining, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(listed("W").summaryError, kFailure);
    EXPECT_FALSE(listed("P").summary) << "a permanent failure is never a candidate";
    EXPECT_FALSE(listed("Q").summary) << "nor a note without words";
}

TEST_F(AppStateSummaries, ACancelledPassStopsAndLeavesANewPassAlone) {
    launch({summaryNote("A", 1), summaryNote("B", 2), summaryNote("C", 3)});
    library().backfillMissingSummaries();
    ASSERT_EQ(summarizer->calledIDs(), QStringList{"A"});

    library().cancelBackfill();
    EXPECT_FALSE(library().isBackfillingSummaries());
    EXPECT_EQ(library().backfillRemaining(), 0);
    // Starts a second pass while the first one is still asleep between two polls, so for a moment
    // both exist.
    library().backfillMissingSummaries();
    EXPECT_TRUE(library().isBackfillingSummaries());
    EXPECT_EQ(library().backfillRemaining(), 3);
    EXPECT_EQ(summarizer->calls.size(), 1u) << "A still runs: the new pass's request waits for it";
    // The new pass begins with A as well. A's first summary is still running, so the request is
    // kept as a mark and starts no call.
    EXPECT_EQ(library().resummarizeRequested(), QSet<QString>{"A"});

    // The old pass wakes, finds itself stale and stops without a word.
    poll();
    EXPECT_TRUE(library().isBackfillingSummaries());
    EXPECT_EQ(library().backfillRemaining(), 3);
    EXPECT_EQ(summarizer->calls.size(), 1u);

    // Only the new pass goes on, one summary at a time.
    summarizer->release(0, summaryTitled(QStringLiteral("First")));
    ASSERT_EQ(summarizer->calledIDs(), (QStringList{"A", "A"}));
    // Calls 1, 2 and 3 are A's rerun, B and C. The bound of 4 ends the loop even if the pass never
    // finishes.
    for (std::size_t i = 1; i < 4 && library().isBackfillingSummaries(); ++i) {
        // Two waiting calls would mean that the cancelled pass was still starting summaries.
        ASSERT_EQ(summarizer->waiting(), 1u);
        summarizer->release(i, summaryTitled(QStringLiteral("Note %1").arg(i)));
        poll();
    }
    // A appears twice for the dropped call and its rerun, B and C once each: the cancelled pass
    // started nothing more.
    EXPECT_EQ(summarizer->calledIDs(), (QStringList{"A", "A", "B", "C"}));
    EXPECT_FALSE(library().isBackfillingSummaries());
    EXPECT_EQ(library().backfillRemaining(), 0);
    for (const char* id : {"A", "B", "C"}) EXPECT_TRUE(listed(id).summary) << id;
}

TEST_F(AppStateSummaries, AnUnconfiguredSummariserRunsThroughThePassAtOnce) {
    summarizer->configured = false;
    Session permanent = summaryNote("P");
    // An error that a retry wouldn't help, so the pass counts 2 notes and not 3.
    permanent.summaryError = QStringLiteral("The model refused this record.");
    launch({summaryNote("A", 1), summaryNote("B", 2), permanent});
    std::vector<int> remaining;
    QObject::connect(&library(), &app::Library::backfillRemainingChanged,
                     [&] { remaining.push_back(library().backfillRemaining()); });
    const testsupport::LogLines log;
    library().backfillMissingSummaries();
    EXPECT_EQ(log.messages(QStringLiteral("Summary")), QStringList{"backfilling 2 missing summaries"});
    // Already over when the call returns. No summary starts, so the pass has nothing to wait for
    // and never sleeps until a poll.
    EXPECT_FALSE(library().isBackfillingSummaries());
    // Counted down through both notes within that one call, without the clock being moved.
    EXPECT_EQ(remaining, (std::vector<int>{2, 1, 0}));
    EXPECT_TRUE(summarizer->calls.empty());

    // Nothing to do: nothing changes and nothing is logged.
    state.reset();
    counting = std::make_shared<SaveCountingStore>();
    store = counting;
    // P is the only note and isn't a candidate, so there is no pass at all.
    launch({permanent});
    const testsupport::LogLines quiet;
    library().backfillMissingSummaries();
    EXPECT_TRUE(quiet.messages(QStringLiteral("Summary")).isEmpty());
    EXPECT_FALSE(library().isBackfillingSummaries());
}

TEST_F(AppStateSummaries, ATaskThatOutlivesTheStateObjectAppliesNothing) {
    launch({summaryNote("A")});
    library().generateSummary("A");
    // A is running already, so the pass asks for one more summary of it and goes to sleep. Two
    // tasks are now waiting when the state object goes.
    library().backfillMissingSummaries();
    state.reset();  // its storage runs what was queued
    // Resumes the summary's task with no library left: the outcome must not be saved.
    summarizer->release(0, summaryTitled(QStringLiteral("Late")));
    // Wakes the backfill's task as well, which has to end in the same way.
    poll();
    ASSERT_TRUE(counting->stored("A"));
    EXPECT_FALSE(counting->stored("A")->summary);
    // The rerun that the backfill asked for isn't started either.
    EXPECT_EQ(summarizer->calls.size(), 1u);
}

// ---- the real summariser

struct AttestedSummaries : ::testing::Test, apptest::AppStateTestBed {
    fakes::FakeLlmServer fake;
    std::unique_ptr<AppState> state;

    // Uses the SQLite store, so that a note can be read back from disk by a second store.
    AttestedSummaries() { useDatabase(); }
    void launch(const Session& note) {
        // Saved before the state object is built, which then finds the note when it loads the
        // store.
        store->save(note);
        AppState::Dependencies d = dependencies();
        // Points the summariser at the loopback service. Without this setting the state object has
        // no summariser.
        d.attestedConfig = llmtest::configFor(fake);
        d.sessionToken = [] { return std::optional<QString>(QStringLiteral("session-token")); };
        state = build(std::move(d));
    }
    // Waits for the summary, then reopens the store.
    Session summarisedAndReopened(const QString& id) {
        EXPECT_TRUE(state->summarizer()->isConfigured());
        state->library().generateSummary(id);
        // The summary runs over real requests here, so the test waits up to 30 seconds for the
        // flag to clear. A clear flag says only that it ended, not that it succeeded.
        EXPECT_TRUE(testsupport::waitUntil([&] { return state->library().summarizingSessionIDs().isEmpty(); }, 30000));
        // The order matters: flush the saves, drop the state object, then drop the store, so that
        // the second store reads only what reached the disk.
        state->flushJournal();
        state.reset();
        store.reset();
        const std::vector<Session> reopened = sessions::SQLiteSessionStore(dir.path(), clock).loadAll();
        EXPECT_EQ(reopened.size(), 1u);
        // An empty note stands in when nothing was stored, because front() on an empty vector is
        // undefined.
        return reopened.empty() ? Session{} : reopened.front();
    }
};

TEST_F(AttestedSummaries, UnderTheHarnessOnlyANamedServiceGivesASummariser) {
    EXPECT_FALSE(build(dependencies())->summarizer()) << "no test reaches a service it did not name";
    AppState::Dependencies d = dependencies();
    d.attestedConfig = llmtest::configFor(fake);
    const std::unique_ptr<AppState> named = build(std::move(d));
    // The pointer is null if another kind of summariser was built, and the next line then stops
    // the test.
    const auto* summarizer = dynamic_cast<const llm::AttestedSummarizer*>(named->summarizer().get());
    ASSERT_TRUE(summarizer);
    EXPECT_EQ(summarizer->config(), llmtest::configFor(fake));
}

TEST_F(AttestedSummaries, AStoredNoteGetsTheSummaryAndItsTitle) {
    fake.chatReplies = {fakes::FakeLlmServer::ChatReply{
        .text = QStringLiteral("### Launch date agreed\n\n- Ship on Friday\n- Ana sends the report")}};
    launch(summaryNote("A"));
    const Session note = summarisedAndReopened("A");
    // The stored text is the normalised reply, so the expected value goes through the same
    // function.
    EXPECT_EQ(note.summary, llm::SummaryPrompt::normalizeMarkdown(fake.chatReplies[0].text));
    EXPECT_EQ(note.title, "Launch date agreed");
    EXPECT_FALSE(note.titleEdited);
    EXPECT_FALSE(note.summaryError);
    ASSERT_EQ(fake.chatRequests().size(), 1);
    // The note's own line has to be in the request; this is the text that summaryNote() wrote for
    // A.
    EXPECT_TRUE(fake.chatRequests()[0].body.contains("We ship on Friday, A"));
}

TEST_F(AttestedSummaries, TwoBusyAnswersStoreTheFailureAndKeepTheTitle) {
    // One scripted reply serves both requests, so the second try is told that the service is busy
    // as well.
    fake.chatReplies = {
        fakes::FakeLlmServer::ChatReply{.kind = fakes::FakeLlmServer::ChatReply::Kind::status, .status = 503}};
    launch(summaryNote("A"));
    const Session note = summarisedAndReopened("A");
    EXPECT_EQ(fake.chatRequests().size(), 2) << "a busy answer is tried once more";
    // The sentence is stored with the note and survives the reopening, so the failure can still be
    // shown later.
    EXPECT_EQ(note.summaryError, kFailure);
    EXPECT_FALSE(note.summary);
    EXPECT_EQ(note.title, "Zoom meeting");
}

}  // namespace
