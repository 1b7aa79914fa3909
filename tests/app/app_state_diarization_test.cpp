// The far-end speakers' numbers: the after-meeting work over far-end files
// kept by a real store and a scripted diarizer, the session update rule, the
// live loop on the virtual clock, a resumed note's new speakers, and the real
// diarizer over two synthetic voices.
#include "DiarizationTestSupport.h"
#include "app/DiarizationTasks.h"
#include "core/SettingKeys.h"
#include "sessions/SpeakerAttribution.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/DiarizerWorkers.h"
#include "speakers/OnDeviceDiarizer.h"
#include "speakers/SpeechFixtures.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

using app::AppState;
using app::FinishedRecording;
using diarizetest::farEndLine;
using diarizetest::noteWithLines;
using sessions::Session;
using speakers::Span;
using DiarizationKind = transcription::DiarizationStatus::Kind;

namespace {

// Runs speaker numbering through AppState with a scripted diarizer and a counting voice model, and
// compares the notes that result. The after-meeting tests save a note, hand a kept far-end
// recording to diarizeFinishedSession, wait with ranToItsEnd, and then look at the library, the
// store and the far-end files left behind. The live tests start a recording, feed it chunks with
// hearFarEnd and step the virtual clock with turn. The fakes, the store and the clock belong to
// the fixture and are shared by the states a test builds, so tests that loop reset the counters.
// One test swaps in the real diarizer.
transcription::DiarizationStatus statusOf(DiarizationKind kind) { return transcription::DiarizationStatus::of(kind); }

struct AppStateDiarization : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<diarizetest::ScriptedDiarizer> diarizer = std::make_shared<diarizetest::ScriptedDiarizer>();
    std::shared_ptr<diarizetest::CountingVoiceModel> voiceModel = std::make_shared<diarizetest::CountingVoiceModel>();
    // Handed to the state as a plain pointer, so it has to outlive each state a test builds. It
    // uses the bed's clock, which as a base class member is constructed first.
    speakers::VoiceMemoryStore memory{std::nullopt, clock};

    // Writes the voice memory setting before building, so the state starts with it in place. A
    // null withDiarizer selects the scripted one; the move happens only in the branch where the
    // pointer is set. Both fakes are shared with the fixture, so a test can still script and count
    // them afterwards.
    std::unique_ptr<AppState> makeState(bool voiceMemoryOn = false,
                                        std::shared_ptr<speakers::PostHocDiarizer> withDiarizer = nullptr) {
        settings.set(core::setting::voiceMemoryEnabled, voiceMemoryOn);
        AppState::Dependencies d = recordingDependencies();
        d.postHocDiarizer = withDiarizer ? std::move(withDiarizer) : diarizer;
        d.voiceModel = voiceModel;
        d.voiceMemory = &memory;
        return build(std::move(d));
    }
    FinishedRecording keptFarEnd(const QString& id, double seconds, double startAt = 0) {
        return diarizetest::keptFarEnd(dir.path(), id, seconds, startAt);
    }
    // The seam's work ran to its end; what it saved reached the store.
    static bool ranToItsEnd(AppState& state, const std::optional<QFuture<void>>& work, int timeoutMs = 10000) {
        // Also false when the seam returned no work at all, so asserting on this proves that work
        // was started as well as finished. The wait comes before settle and flushJournal, because
        // a finished future alone does not show that the saved note can be read back.
        if (!work || !testsupport::waitUntil([&] { return work->isFinished(); }, timeoutMs)) return false;
        settle();
        state.flushJournal();
        return true;
    }
    std::optional<Session> stored(const QString& id) const {
        // Reads the store afresh on each call, so a check sees what was saved and not the
        // library's copy in memory. The loaded list lives as long as the loop, and the match is
        // copied out before it goes.
        for (Session& s : store->loadAll())
            if (s.id == id) return s;
        return std::nullopt;
    }

    // ---- a recording for the live loop
    void startRecording(AppState& state) {
        state.live().startSession(QStringLiteral("Live"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                                  std::nullopt, false);
    }
    // One-second far-end chunks heard at [from, to) s of the capture's clock;
    // each comes back from the transcriber as one far-end line.
    void hearFarEnd(int from, int to) {
        // The end is exclusive: (0, 12) sends twelve chunks stamped 0 to 11, which makes 12 s of
        // audio. A later call has to start where the last one ended, as (0, 11) and then (11, 12)
        // do.
        for (int second = from; second < to; ++second) {
            capture::AudioChunk chunk;
            chunk.track = Session::Track::them;
            chunk.timestamp = second;
            // Exactly one second of bytes, to agree with the one-second step of the timestamps.
            chunk.pcm = QByteArray(capture::CaptureFormat::bytesPerSecond, '\x20');
            capture->sink(chunk);
        }
        settle();
    }
    // One 3 s turn of the loop, and the pass it may run, to the loop's next sleep.
    bool turn(AppState& state) {
        // Advancing the clock ends the loop's current nap, so a nap seen afterwards is the next
        // one.
        clock.advance(app::Diarization::kTurnMs);
        return testsupport::waitUntil([&] {
            // Looked up again at each poll, since the loop may end during the turn. An ended loop
            // counts as success too, so a true result does not show that a pass ran; tests check
            // diarizer->calls for that.
            const auto& loop = state.diarization().liveDiarizationLoop();
            return !loop || loop->nap;
        });
    }
};

// A far-end line without a number is counted as -1. Two lines numbered 0 and unnumbered give {-1,
// 0}, so an expected {0, 1} also proves that no far-end line was left out.
std::set<std::int64_t> farEndNumbers(const Session& note) {
    std::set<std::int64_t> numbers;
    for (const Session::Segment& line : note.segments)
        if (line.track == Session::Track::them) numbers.insert(line.speakerId.value_or(-1));
    return numbers;
}

// ---- after the meeting

TEST_F(AppStateDiarization, WhenEveryWindowFailsTheNoteSaysWhy) {
    struct Case {
        const char* name;
        transcription::DiarizationStatus status;
        double seconds;
        int calls;
        QString line;
    };
    // No results are scripted here, so every window fails. The 3 s recordings are one window and
    // cost one call; 1230 s makes two windows with two tries each, hence 4.
    const std::vector<Case> cases{
        {"one pass", statusOf(DiarizationKind::idle), 3, 1, "[end] Speakers: no speakers found"},
        {"failed", transcription::DiarizationStatus::failed("diarizer load failed: no model"), 3, 1,
         "[end] Speakers: diarizer load failed: no model"},
        {"unsupported", statusOf(DiarizationKind::unsupported), 3, 1, "[end] Speakers: not supported on this computer"},
        // Two windows, each tried twice.
        {"two windows", statusOf(DiarizationKind::idle), 1230, 4, "[end] Speakers: no speakers found"},
    };
    for (const Case& c : cases) store->save(noteWithLines(QString::fromLatin1(c.name), {farEndLine(0, 2000)}));
    // Built once the notes are in the store; the library then answers for them by id.
    auto state = makeState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        // The reason in the note follows from this status, so it has to be set before the work
        // starts: idle gives the plain "no speakers found", while a failure brings its own text.
        state->live().setDiarizationStatus(c.status);
        // One state and one diarizer serve all the cases, so the count starts over for each.
        diarizer->calls = 0;
        const auto work = state->diarization().diarizeFinishedSession(keptFarEnd(id, c.seconds));
        ASSERT_TRUE(ranToItsEnd(*state, work));
        EXPECT_EQ(diarizer->calls, c.calls);
        EXPECT_EQ(state->library().session(id)->diagnostics, QStringList{c.line});
        ASSERT_TRUE(stored(id));
        EXPECT_EQ(stored(id)->diagnostics, QStringList{c.line});
        // The kept audio is released even though the diarization gave nothing.
        EXPECT_TRUE(farEndFiles().isEmpty());
    }
}

TEST_F(AppStateDiarization, SpansThatChangeNoLineChangeNothing) {
    // The lines already carry the numbers the spans below will give: 0 to 4000 ms lies within the
    // first span (0 to 4500), and 5000 to 9000 within the second (5000 to 9500).
    const Session note = noteWithLines(QStringLiteral("N"), {farEndLine(0, 4000, 0, QStringLiteral("Speaker 1")),
                                                             farEndLine(5000, 9000, 1, QStringLiteral("Speaker 2"))});
    store->save(note);
    auto state = makeState();
    // Set beforehand so that the check below can tell an untouched status from one the pass wrote.
    state->live().setDiarizationStatus(statusOf(DiarizationKind::afterMeeting));
    QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);
    diarizer->results.push_back(std::vector<Span>{{0, 4500, 0}, {5000, 9500, 1}});

    const auto work = state->diarization().diarizeFinishedSession(keptFarEnd(QStringLiteral("N"), 10));
    ASSERT_TRUE(ranToItsEnd(*state, work));
    EXPECT_EQ(diarizer->calls, 1);
    EXPECT_EQ(state->live().diarizationStatus(), statusOf(DiarizationKind::afterMeeting));
    // No signal, and an equal note in both library and store: a result that matches is not treated
    // as an edit.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(*state->library().session(QStringLiteral("N")), note);
    EXPECT_EQ(stored(QStringLiteral("N")), note);
    EXPECT_TRUE(farEndFiles().isEmpty());
}

TEST_F(AppStateDiarization, TheCapLineComesAfterTheResultAndClusterLines) {
    const QString result = QStringLiteral("[end] Speakers: 2 found, 2 line(s) attributed");
    // The seconds come from the spans and the counts from the lines: 0 to 1200 ms is 1.2 s and
    // holds the line at 0 to 1000, 1400 to 3000 ms is 1.6 s and holds the line at 1500 to 2800.
    const QString clusters = QStringLiteral("[end] Speaker clusters: Speaker 1 1.2s/1 lines, Speaker 2 1.6s/1 lines");
    const QString cap =
        QStringLiteral("[end] Speakers: recording stopped at 8 h (retention cap) — lines after that are unlabelled");
    struct Case {
        const char* name;
        bool numbered;  // the lines already carry the numbers the spans give
        diarizetest::ScriptedDiarizer::Spans spans;
        QStringList lines;
        QStringList logged;  // what the pass says it found, whether or not the note changed
    };
    const std::vector<Span> two{{0, 1200, 0}, {1400, 3000, 1}};
    // The cap line does not depend on a relabelling: with unchanged numbers it stands alone,
    // without the result and cluster lines. When no speakers are found it is left out, and the
    // failure line stands by itself.
    const std::vector<Case> cases{
        {"relabelled",
         false,
         two,
         {result, clusters, cap},
         {"after the meeting: 2 speaker(s) found, the note relabelled"}},
        {"unchanged", true, two, {cap}, {"after the meeting: 2 speaker(s) found, every line already had its number"}},
        {"nothing", false, std::nullopt, {QStringLiteral("[end] Speakers: no speakers found")}, {}},
    };
    for (const Case& c : cases) {
        const auto number = [&](std::int64_t n) { return c.numbered ? std::optional<std::int64_t>(n) : std::nullopt; };
        store->save(
            noteWithLines(QString::fromLatin1(c.name),
                          {farEndLine(0, 1000, number(0), c.numbered ? QStringLiteral("Speaker 1") : QString()),
                           farEndLine(1500, 2800, number(1), c.numbered ? QStringLiteral("Speaker 2") : QString())}));
    }
    auto state = makeState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        // Replaces the whole script with one answer. The last case's nullopt stands for a diarizer
        // that returns no spans.
        diarizer->results = {c.spans};
        // Retention stops after 3 s of the 5 s heard.
        FinishedRecording capped = diarizetest::keptFarEnd(dir.path(), id, 5, 0, {}, 3);
        ASSERT_TRUE(capped.reachedCap);
        // A collector for each case, so the lines of one are not counted in the next.
        const testsupport::LogLines log;
        ASSERT_TRUE(ranToItsEnd(*state, state->diarization().diarizeFinishedSession(capped)));
        EXPECT_EQ(state->library().session(id)->diagnostics, c.lines);
        EXPECT_EQ(stored(id)->diagnostics, c.lines);
        QStringList found = log.messages(QStringLiteral("Diarize"));
        // The Diarize category carries other messages too; only the after-meeting verdict is
        // compared.
        found.removeIf([](const QString& line) { return !line.startsWith(QStringLiteral("after the meeting: ")); });
        EXPECT_EQ(found, c.logged);
    }
}

TEST_F(AppStateDiarization, NoVoicesAreEmbeddedWithTheMemoryOffOrForAResumedNote) {
    struct Case {
        const char* name;
        bool memoryOn;
        bool resumed;
        int loads;
    };
    // Voices are loaded only when the memory is on and the note was not resumed. The speaker
    // numbers come out as {0, 1} in each of the three cases, so numbering does not depend on the
    // memory.
    for (const Case& c :
         {Case{"memory off", false, false, 0}, Case{"resumed", true, true, 0}, Case{"memory on", true, false, 1}}) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        store->save(noteWithLines(id, {farEndLine(0, 2000), farEndLine(2500, 4000)}));
        // A new state per case, since makeState is where the memory setting is written. The voice
        // model is the fixture's and keeps its count, hence the reset on the next line.
        auto state = makeState(c.memoryOn);
        voiceModel->loads = 0;
        diarizer->results = {std::vector<Span>{{0, 2200, 0}, {2400, 4000, 1}}};
        FinishedRecording finished = keptFarEnd(id, 5);
        finished.resumed = c.resumed;
        ASSERT_TRUE(ranToItsEnd(*state, state->diarization().diarizeFinishedSession(finished)));
        EXPECT_EQ(voiceModel->loads, c.loads);
        // A resumed note is retired from the voice memory. Each case has its own id, so one case's
        // retirement cannot show up in another.
        EXPECT_EQ(memory.isRetired(id), c.resumed);
        EXPECT_EQ(farEndNumbers(*state->library().session(id)), (std::set<std::int64_t>{0, 1}));
        EXPECT_TRUE(farEndFiles().isEmpty());
    }
}

TEST_F(AppStateDiarization, CloudSpeakersWithTheMemoryOffReleaseTheFileAtOnce) {
    store->save(noteWithLines(QStringLiteral("C"), {farEndLine(0, 2000, 0, QStringLiteral("Speaker 1"))}));
    {
        // The inner scope ends this state before the second one is built over the same store and
        // voice memory.
        auto state = makeState(false);
        FinishedRecording finished = keptFarEnd(QStringLiteral("C"), 5);
        finished.onDevice = false;
        // No work is returned, so there is nothing to wait for: the file has to be gone by the
        // time the call returns.
        EXPECT_FALSE(state->diarization().diarizeFinishedSession(finished));
        EXPECT_TRUE(farEndFiles().isEmpty());
        EXPECT_EQ(diarizer->calls, 0);
    }
    // With the memory on, only the voices are embedded, over the cloud's numbers.
    auto state = makeState(true);
    // The first half used up its file, so the recording is kept a second time.
    FinishedRecording finished = keptFarEnd(QStringLiteral("C"), 5);
    finished.onDevice = false;
    ASSERT_TRUE(ranToItsEnd(*state, state->diarization().diarizeFinishedSession(finished)));
    EXPECT_EQ(diarizer->calls, 0);
    EXPECT_EQ(voiceModel->loads, 1);
    EXPECT_TRUE(farEndFiles().isEmpty());
}

TEST_F(AppStateDiarization, OneSecondOfAudioOrLessGivesNothing) {
    store->save(noteWithLines(QStringLiteral("S"), {farEndLine(0, 900)}));
    auto state = makeState(true);
    // Exactly one second sits on the wrong side of the limit, so the recording arrives without a
    // file. The seam then starts no work and writes no diagnostic line, even with the voice memory
    // on.
    const FinishedRecording finished = keptFarEnd(QStringLiteral("S"), 1);
    ASSERT_FALSE(finished.farEndFile) << "the store keeps one second or less as nothing";
    EXPECT_FALSE(state->diarization().diarizeFinishedSession(finished));
    settle();
    EXPECT_TRUE(state->library().session(QStringLiteral("S"))->diagnostics.isEmpty());
    EXPECT_EQ(diarizer->calls, 0);
    EXPECT_TRUE(farEndFiles().isEmpty());
}

TEST_F(AppStateDiarization, AnEditWhileTheRelabellingIsWorkedOutIsKept) {
    store->save(noteWithLines(QStringLiteral("E"), {farEndLine(0, 2000), farEndLine(2500, 4000)}));
    auto state = makeState();
    diarizer->results = {std::vector<Span>{{0, 2200, 0}, {2400, 4000, 1}}};
    // Both diarizer workers busy: the relabelling waits for one.
    std::promise<void> go;
    // Shared, so that both blocked workers can wait on the one promise and are let go together.
    const std::shared_future<void> free = go.get_future().share();
    std::atomic<int> busy = 0;
    for (int i = 0; i < 2; ++i)
        speakers::onDiarizerWorker([free, &busy] {
            // Counted before blocking, so a count of 2 means both workers are held and anything
            // queued after them has to wait.
            ++busy;
            free.wait();
            return true;
        });
    ASSERT_TRUE(testsupport::waitUntil([&] { return busy == 2; }));

    const auto work = state->diarization().diarizeFinishedSession(keptFarEnd(QStringLiteral("E"), 5));
    // The edit falls between the start of the work and the release of the workers. The relabelling
    // therefore has to be applied to the note as it is by then; writing back a copy taken at the
    // start would lose the typed text.
    state->library().updateNotes(QStringLiteral("typed meanwhile"), QStringLiteral("E"));
    go.set_value();
    ASSERT_TRUE(ranToItsEnd(*state, work));
    const Session note = *state->library().session(QStringLiteral("E"));
    EXPECT_EQ(note.notes, "typed meanwhile");
    EXPECT_EQ(farEndNumbers(note), (std::set<std::int64_t>{0, 1}));
    // The two lines are the result and the speaker clusters.
    EXPECT_EQ(note.diagnostics.size(), 2) << note.diagnostics.join('\n').toStdString();
}

// ---- the session update rule

TEST_F(AppStateDiarization, TheUpdateRuleJournalsTheLiveNoteSavesAStoredOneAndSkipsAMissingOne) {
    store->save(noteWithLines(QStringLiteral("S"), {farEndLine(0, 900)}));
    auto state = makeState();
    // This note is only live and is not saved to the store, which is what sets it apart from S.
    state->live().setActiveSession(std::make_shared<const Session>(noteWithLines(QStringLiteral("L"), {})));
    state->flushJournal();
    QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);
    QSignalSpy reset(&state->library(), &app::Library::sessionsReset);
    // Makes a change that appends one diagnostic line, so each update leaves a visible trace.
    const auto mark = [](const QString& text) { return [text](Session& s) { s.diagnostics.append(text); }; };

    struct Case {
        const char* id;
        bool journalled;
        bool saved;
    };
    // L is the live note, S is only in the store, and X is in neither, so the update for X must
    // leave no journal, no signal and no stored note.
    for (const Case& c : {Case{"L", true, false}, Case{"S", false, true}, Case{"X", false, false}}) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        // Clears away the journal of the case before, so one found afterwards was written by this
        // update.
        QFile::remove(sessions::ActiveSessionJournal(dir.path()).fileURL());
        updated.clear();
        // Moves the time on, so an editedAt equal to now can only come from this update and not
        // from an earlier stamp.
        clock.advance(1000);
        state->updateStoredSession(id, mark(QStringLiteral("changed")));
        state->flushJournal();
        EXPECT_EQ(journalExists(), c.journalled);
        EXPECT_EQ(updated.count(), c.saved ? 1 : 0);
        const std::optional<Session> kept = stored(id);
        EXPECT_EQ(kept.has_value(), c.saved || id == "S");
        if (c.saved) {
            EXPECT_EQ(kept->diagnostics, QStringList{"changed"});
            EXPECT_EQ(kept->editedAt, clock.now());
            EXPECT_EQ(kept->editDeviceId, "DEVICE");
        }
    }
    EXPECT_EQ(state->live().activeSession()->diagnostics, QStringList{"changed"});
    EXPECT_FALSE(stored(QStringLiteral("L")));
    // A single saved note is announced by sessionUpdated alone, without a reset of the whole list.
    EXPECT_EQ(reset.count(), 0);

    // A change that reports none publishes and saves nothing.
    updated.clear();
    // Tried on the live note and on the stored one, since the two take different paths when
    // something did change.
    for (const char* id : {"L", "S"})
        EXPECT_FALSE(state->updateStoredSessionIfChanged(QString::fromLatin1(id), [](Session&) { return false; }));
    state->flushJournal();
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(stored(QStringLiteral("S"))->diagnostics, QStringList{"changed"});
}

// ---- the live loop

TEST(AppStateDiarizationSpacing, PassesAreSpacedByTheRetainedAudio) {
    struct Case {
        double retained;
        double spacing;
    };
    // The expected values follow 0.072 s of spacing per retained second, held between 20 and 86.4.
    // At 100 s that would be 7.2, so 20 applies; 278 s gives 20.016, just above the floor; 600 s
    // gives 43.2; 1200 s reaches 86.4 and 3000 s stays there.
    for (const Case& c :
         {Case{12, 20}, Case{100, 20}, Case{278, 20.016}, Case{600, 43.2}, Case{1200, 86.4}, Case{3000, 86.4}}) {
        SCOPED_TRACE(c.retained);
        EXPECT_NEAR(app::Diarization::passSpacing(c.retained), c.spacing, 1e-9);
    }
}

TEST_F(AppStateDiarization, TheFirstLivePassComesAtTheFirstTurnWithTwelveSecondsRetained) {
    auto state = makeState();
    startRecording(*state);
    ASSERT_TRUE(state->diarization().liveDiarizationLoop());
    hearFarEnd(0, 11);
    ASSERT_EQ(state->live().themAudio()->seconds(), 11);
    // Four turns take the clock 12 s on while only 11 s of audio is retained, which shows that the
    // threshold counts audio and not elapsed time.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(turn(*state));
    EXPECT_EQ(diarizer->calls, 0) << "11 s retained";

    diarizer->results = {std::vector<Span>{{0, 12000, 0}}};
    // The one missing second brings the audio to 12 s, and the very next turn runs the pass.
    hearFarEnd(11, 12);
    ASSERT_TRUE(turn(*state));
    EXPECT_EQ(diarizer->calls, 1);
    const Session& live = *state->live().activeSession();
    EXPECT_EQ(farEndNumbers(live), std::set<std::int64_t>{0});
    // The label is one above the number: speaker 0 is shown as "Speaker 1".
    EXPECT_EQ(live.segments.front().speaker, "Speaker 1");
    EXPECT_EQ(state->live().diarizationStatus(), statusOf(DiarizationKind::ready));
}

TEST_F(AppStateDiarization, LivePassesKeepTheirSpacingAndOneThatChangesNothingLeavesTheNoteAlone) {
    auto state = makeState();
    startRecording(*state);
    hearFarEnd(0, 100);
    // Two equal answers: the first pass numbers the lines, the second finds them already numbered.
    diarizer->results = {std::vector<Span>{{0, 100000, 0}}, std::vector<Span>{{0, 100000, 0}}};
    ASSERT_TRUE(turn(*state));
    ASSERT_EQ(diarizer->calls, 1);
    ASSERT_EQ(farEndNumbers(*state->live().activeSession()), std::set<std::int64_t>{0});

    // A status that differs from the ready a numbering pass sets, so the second pass would be
    // caught changing it. The spy is likewise attached only after the first pass has changed the
    // note.
    state->live().setDiarizationStatus(statusOf(DiarizationKind::afterMeeting));
    QSignalSpy changed(&state->live(), &app::LiveMeeting::activeSessionChanged);
    // 20 s apart at 100 s retained: the turns at 3 … 18 s run none.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(turn(*state));
    EXPECT_EQ(diarizer->calls, 1);
    // The seventh turn comes 21 s after the first pass and is the first one beyond the 20 s
    // spacing; the sixth was at 18 s.
    ASSERT_TRUE(turn(*state));
    EXPECT_EQ(diarizer->calls, 2);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(state->live().diarizationStatus(), statusOf(DiarizationKind::afterMeeting));
}

TEST_F(AppStateDiarization, CancellingTheLoopAsleepEndsItAtOnce) {
    auto state = makeState();
    startRecording(*state);
    // Held weakly, so that the test does not itself keep the loop alive and expiry shows that its
    // last owner let go.
    const std::weak_ptr<app::LiveDiarizationLoop> loop = state->diarization().liveDiarizationLoop();
    ASSERT_FALSE(loop.expired());
    ASSERT_TRUE(loop.lock()->nap);
    // Neither the clock nor a wait follows, so the cancel itself has to end the sleeping loop.
    state->live().cancelActiveSession();
    EXPECT_TRUE(loop.expired()) << "the task ended and let its loop go";
    EXPECT_FALSE(state->diarization().liveDiarizationLoop());
}

TEST_F(AppStateDiarization, ALivePassThatLandsAfterTheStopIsDropped) {
    // Declared before the state, because the hook below writes to it by reference and lives in the
    // state.
    std::optional<FinishedRecording> handedOver;
    AppState::Dependencies d = recordingDependencies();
    d.postHocDiarizer = diarizer;
    // Takes the place of the after-meeting work, so the note can only be numbered by the live pass
    // under test. The hook receives the far-end file and so has to consume it; returning no future
    // says that nothing is still running.
    d.afterMeeting = [&](const FinishedRecording& finished) -> std::optional<QFuture<void>> {
        handedOver = finished;
        if (finished.farEndFile) capture::ThemAudioStore::consume(*finished.farEndFile);
        return std::nullopt;
    };
    auto state = build(std::move(d));
    startRecording(*state);
    hearFarEnd(0, 12);
    // Held strongly this time, so the loop can still be inspected after the recording has stopped.
    const std::shared_ptr<app::LiveDiarizationLoop> loop = state->diarization().liveDiarizationLoop();
    diarizer->results = {std::vector<Span>{{0, 12000, 0}}};
    // The diarizer is blocked before the clock moves, so the pass is caught in the middle. turn()
    // would not do here: it waits for the next nap, which cannot come while the diarizer is held.
    diarizer->hold();
    clock.advance(app::Diarization::kTurnMs);
    ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls == 1; }));

    state->live().stopSession();
    // Released only once the recording has been handed over, which guarantees that the spans land
    // after the stop.
    ASSERT_TRUE(testsupport::waitUntil([&] { return handedOver.has_value(); }));
    diarizer->release();
    // A nap again means the loop has dealt with the late result, so the checks below do not run
    // too early.
    ASSERT_TRUE(testsupport::waitUntil([&] { return loop->nap.has_value(); }));
    const app::SessionSnapshot note = state->library().sessions().value(0);
    ASSERT_TRUE(note);
    // The far-end lines are there but have no number: the late spans were not applied.
    EXPECT_EQ(farEndNumbers(*note), std::set<std::int64_t>{-1});
    EXPECT_NE(state->live().diarizationStatus(), statusOf(DiarizationKind::ready));
    // Its next turn finds the far-end audio gone, and the loop ends.
    clock.advance(app::Diarization::kTurnMs);
    EXPECT_FALSE(loop->nap);
}

// ---- a resumed note

TEST_F(AppStateDiarization, AResumedNotesNewVoiceTakesTheNextNumberNotAnEarlierSpeakers) {
    for (const bool livePass : {false, true}) {
        SCOPED_TRACE(livePass ? "numbered live, then after the meeting" : "numbered after the meeting");
        const QString id = livePass ? QStringLiteral("RL") : QStringLiteral("RA");
        // Numbers 0 and 1 are taken before the resume, so 2 is the next free one. Ada's confirmed
        // attribution hangs on number 0, and a new voice that kept the diarizer's own 0 would be
        // mixed up with her.
        Session before = noteWithLines(id, {farEndLine(0, 4000, 0, QStringLiteral("Ada")),
                                            farEndLine(5000, 9000, 1, QStringLiteral("Speaker 2"))});
        sessions::SpeakerAttribution ada;
        ada.speakerId = 0;
        ada.name = QStringLiteral("Ada");
        ada.source = sessions::SpeakerAttribution::Source::user;
        ada.state = sessions::SpeakerAttribution::State::confirmed;
        before.speakerAttributions = {ada};
        // Linked to Ada as the user's rename links them.
        sessions::SpeakerAttributionRules::apply(before.speakerAttributions, before.segments);
        store->save(before);
        auto state = makeState();
        state->live().resumeSession(id);
        ASSERT_TRUE(state->live().activeSession());
        hearFarEnd(0, 12);  // heard at 22 … 33 s of the note
        // The resumed part alone is diarized, its one voice numbered 0: live,
        // then after the meeting.
        const std::vector<Span> oneVoice{{0, 12000, 0}};
        // One answer for each pass expected: the after-meeting pass needs one, and the live pass,
        // where there is one, takes another before it.
        diarizer->results = {oneVoice};
        if (livePass) diarizer->results.push_back(oneVoice);
        if (livePass) {
            ASSERT_TRUE(turn(*state));
            ASSERT_EQ(diarizer->calls, 1);
            // The diarizer's 0 has become 2 while the earlier lines keep 0 and 1.
            EXPECT_EQ(farEndNumbers(*state->live().activeSession()), (std::set<std::int64_t>{0, 1, 2}));
        }
        state->live().stopSession();
        // An empty script shows that the after-meeting pass has taken its answer. The file check
        // that follows waits for that pass to let the audio go, so the note is not read halfway.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing() && diarizer->results.empty(); }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return farEndFiles().isEmpty(); }));
        state->flushJournal();

        const Session after = *state->library().session(id);
        ASSERT_GT(after.segments.size(), 2u);
        EXPECT_EQ(after.segments[0], before.segments[0]);
        EXPECT_EQ(after.segments[1], before.segments[1]);
        // The lines from before the resume were compared whole above; from here on, each far-end
        // line must be the new voice, whether or not a live pass had already numbered it.
        for (std::size_t i = 2; i < after.segments.size(); ++i) {
            if (after.segments[i].track != Session::Track::them) continue;
            EXPECT_EQ(after.segments[i].speakerId, 2);
            EXPECT_EQ(after.segments[i].speaker, "Speaker 3");
        }
        EXPECT_EQ(after.speakerAttributions, before.speakerAttributions);
        EXPECT_TRUE(memory.isRetired(id));
        // The fixture's diarizer carries on into the second round, whose live check expects
        // exactly one call.
        diarizer->calls = 0;
    }
}

// ---- the real diarizer

TEST_F(AppStateDiarization, TheRealDiarizerNumbersTwoVoices) {
    // Voices 0 and 1 take turns, and each turn becomes one unnumbered line, its seconds rounded to
    // milliseconds.
    const speakerfixtures::Recording recording = speakerfixtures::alternating({0, 1});
    std::vector<Session::Segment> lines;
    for (const speakerfixtures::Turn& t : recording.turns)
        lines.push_back(farEndLine(std::llround(t.start * 1000), std::llround(t.end * 1000)));
    store->save(noteWithLines(QStringLiteral("TWO"), lines));
    auto state = makeState(false, std::make_shared<speakers::OnDeviceDiarizer>());

    // The kept file holds the fixture's own audio, since a real diarizer needs actual voices to
    // tell apart.
    const FinishedRecording finished = diarizetest::keptFarEnd(dir.path(), QStringLiteral("TWO"), recording.seconds, 0,
                                                               speakerfixtures::readAll(recording.path));
    // Allows 120 s in place of the usual 10, as a real model does the work.
    ASSERT_TRUE(ranToItsEnd(*state, state->diarization().diarizeFinishedSession(finished), 120000));
    const Session note = *state->library().session(QStringLiteral("TWO"));
    EXPECT_EQ(farEndNumbers(note), (std::set<std::int64_t>{0, 1}));
    // Compares only the start of a line: the number of attributed lines and the seconds per
    // speaker depend on where the real diarizer puts its boundaries.
    const auto has = [&](const char* start) {
        return std::any_of(note.diagnostics.begin(), note.diagnostics.end(),
                           [&](const QString& line) { return line.startsWith(QString::fromUtf8(start)); });
    };
    EXPECT_TRUE(has("[end] Speakers: 2 found, ")) << note.diagnostics.join('\n').toStdString();
    EXPECT_TRUE(has("[end] Speaker clusters: "));
    EXPECT_EQ(state->live().diarizationStatus(), statusOf(DiarizationKind::ready));
    EXPECT_TRUE(farEndFiles().isEmpty());
}

}  // namespace
