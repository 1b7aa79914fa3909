// The live meeting: its note changed in place or on a copy, diagnostics, the
// speech-to-text statuses, the engine choice, partial lines, and how the
// transcriber's callbacks reach it.
#include "support/AppStateTestSupport.h"
#include "support/TestSupport.h"
#include "transcription/MuseTranscriber.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/SpeechFixtures.h"
#include "transcription/StubTranscriber.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

using app::AppState;
using sessions::Session;
using transcription::TranscriptionEngine;
using Track = Session::Track;

namespace {

// Tests the live meeting mostly without a recording: a made-up session is set as the active one
// and setters and callbacks are called directly. The session is shared as a constant snapshot, so
// a change goes into a copy when someone else holds it. Cloud transcriber callbacks may come from
// other threads and count only while that transcriber is the current one; a track that falls back
// takes its statistics from the on-device side. The last test runs a real recogniser on
// synthesised speech. Times are measured from the session clock origin, which tests set before
// advancing the clock.
std::shared_ptr<const Session> liveSnapshot(Session s) { return std::make_shared<const Session>(std::move(s)); }

Session noteWithID(const QString& id) {
    Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    s.id = id;
    return s;
}

struct LiveMeetingTest : ::testing::Test, apptest::AppStateTestBed {
    std::unique_ptr<AppState> make(QProcessEnvironment env = {}) { return build(dependencies(std::move(env))); }
};

TEST_F(LiveMeetingTest, ALiveSnapshotSomeoneHoldsIsNeverChangedUnderThem) {
    auto state = make();
    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    // A second owner of the snapshot, which is what forces the update to work on a copy.
    const app::SessionSnapshot held = state->live().activeSession();
    state->live().updateActiveSession([](Session& s) { s.title = "changed"; });
    EXPECT_EQ(held->title, "");
    EXPECT_EQ(state->live().activeSession()->title, "changed");
}

TEST_F(LiveMeetingTest, DiagnosticsAreCappedAndTheLiveOnesJournalled) {
    auto state = make();
    for (int i = 1; i <= 25; ++i) state->live().appendDiagnostic(QString::number(i));
    // 25 lines against a cap of 20: the oldest five go, which leaves 6 to 25.
    ASSERT_EQ(state->live().pendingDiagnostics().size(), 20);
    EXPECT_EQ(state->live().pendingDiagnostics().first(), "6");
    EXPECT_EQ(state->live().pendingDiagnostics().last(), "25");

    // The origin is in seconds while the clock counts milliseconds. Stamps count from it, so the
    // 65000 ms added below give [1:05].
    state->live().setSessionClockOrigin(clock.monotonicMs() / 1000.0);
    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    clock.advance(65000);
    for (int i = 1; i <= 201; ++i) state->live().appendDiagnostic("line " + QString::number(i));
    const QStringList& lines = state->live().activeSession()->diagnostics;
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), "[1:05] line 2");
    EXPECT_EQ(lines.last(), "[1:05] line 201");

    state->flushJournal();  // the journal is written on its own queue
    const std::optional<Session> journalled = sessions::ActiveSessionJournal(dir.path()).load();
    ASSERT_TRUE(journalled);
    // The clock has not moved since the first of these lines, so the journal got the last one
    // without waiting for its lag.
    EXPECT_EQ(journalled->diagnostics, lines);
}

TEST_F(LiveMeetingTest, LiveStatusesFollowTheEngineAndItsFallbacks) {
    using Status = transcription::DiarizationStatus;
    auto state = make();
    // Both statuses are set beforehand, so whether a case shows them depends only on its engine
    // and fallbacks.
    state->live().setSttModelStatus(transcription::SttModelStatus::ready());
    state->live().setDiarizationStatus(Status::of(Status::Kind::ready));
    struct Case {
        std::optional<TranscriptionEngine> engine;
        app::TrackSet fallbacks;
        bool modelShown, diarizationShown, cloudOnly;
    };
    // With no engine chosen both are shown, as for on-device. A cloud session without fallbacks
    // hides both; a fallback of either track brings the model back, but only the far end's brings
    // back diarization. One fallback is enough for the session to be no longer cloud only.
    const Case cases[] = {
        {std::nullopt, {}, true, true, false},
        {TranscriptionEngine::onDevice, {}, true, true, false},
        {TranscriptionEngine::muse, {}, false, false, true},
        {TranscriptionEngine::muse, {Track::you}, true, false, false},
        {TranscriptionEngine::muse, {Track::them}, true, true, false},
    };
    for (const Case& c : cases) {
        state->live().setLiveTranscriptionEngine(c.engine);
        state->live().setLiveFallbackTracks(c.fallbacks);
        EXPECT_EQ(state->live().liveModelStatus().has_value(), c.modelShown);
        EXPECT_EQ(state->live().liveDiarizationStatus().has_value(), c.diarizationShown);
        EXPECT_EQ(state->live().liveTranscriptionIsCloudOnly(), c.cloudOnly);
    }
}

TEST_F(LiveMeetingTest, DiarizationStatusChangesAreLoggedWithTheirLabels) {
    using Status = transcription::DiarizationStatus;
    EXPECT_EQ(app::LiveMeeting::diarizationLabel(Status::of(Status::Kind::unsupported)),
              "Not supported on this computer");
    EXPECT_EQ(app::LiveMeeting::diarizationLabel(Status::of(Status::Kind::loading)), "Preparing…");
    auto state = make();
    QSignalSpy changed(&state->live(), &app::LiveMeeting::diarizationStatusChanged);
    // Three calls but two signals: the repeated failure "a" is equal to the status already held,
    // while "b" differs in its message.
    state->live().setDiarizationStatus(Status::failed("a"));
    state->live().setDiarizationStatus(Status::failed("a"));
    state->live().setDiarizationStatus(Status::failed("b"));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(LiveMeetingTest, EngineChoiceFollowsItsRules) {
    struct Case {
        const char* name;
        bool harness;
        bool factory;
        std::optional<QString> stub;  // QUILLMERE_STUB_STT
        std::optional<QString> muse;  // QUILLMERE_MUSE
        std::optional<QString> token;
        bool incognito;
        TranscriptionEngine expected;
    };
    const QString token = QStringLiteral("tok");
    // The rows show what wins. A transcriber factory, a harness without the stub variable and an
    // incognito session all give on-device even with a token. For the stub variable being set is
    // what counts, so "0" still picks the stub. The cloud engine is turned down for "off" but not
    // for "Off", so the comparison minds case.
    const Case cases[] = {
        {"factory", false, true, std::nullopt, std::nullopt, token, false, TranscriptionEngine::onDevice},
        {"harness, stub", true, false, QString(), std::nullopt, token, false, TranscriptionEngine::stub},
        {"harness", true, false, std::nullopt, std::nullopt, token, false, TranscriptionEngine::onDevice},
        {"stub variable", false, false, QString("0"), std::nullopt, token, false, TranscriptionEngine::stub},
        {"incognito", false, false, std::nullopt, std::nullopt, token, true, TranscriptionEngine::onDevice},
        {"signed in", false, false, std::nullopt, std::nullopt, token, false, TranscriptionEngine::muse},
        {"no token", false, false, std::nullopt, std::nullopt, std::nullopt, false, TranscriptionEngine::onDevice},
        {"empty token", false, false, std::nullopt, std::nullopt, QString(""), false, TranscriptionEngine::onDevice},
        {"muse off", false, false, std::nullopt, QString("off"), token, false, TranscriptionEngine::onDevice},
        {"muse Off", false, false, std::nullopt, QString("Off"), token, false, TranscriptionEngine::muse},
        {"muse relay", false, false, std::nullopt, QString("relay"), token, false, TranscriptionEngine::muse},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        if (c.stub) env.insert("QUILLMERE_STUB_STT", *c.stub);
        if (c.muse) env.insert("QUILLMERE_MUSE", *c.muse);
        AppState::Dependencies d = dependencies(env);
        d.sessionToken = [t = c.token] { return t; };
        if (c.factory) d.transcriberFactory = [] { return std::make_shared<transcription::StubTranscriber>(); };
        // Built directly and not with build(), since each case passes its own harness flag in the
        // options.
        AppState state(std::move(d), AppState::Options{c.harness});
        Session s = noteWithID("S");
        s.incognito = c.incognito;
        EXPECT_EQ(state.live().transcriptionEngine(&s), c.expected) << c.name;
        // Incognito is a property of the session, so that case has no counterpart without one.
        if (!c.incognito) {
            EXPECT_EQ(state.live().transcriptionEngine(nullptr), c.expected) << c.name << " without a session";
        }
    }
}

TEST_F(LiveMeetingTest, PartialLinesKeepTheirStartUntilTheyEmpty) {
    auto state = make();
    state->live().setSessionClockOrigin(clock.monotonicMs() / 1000.0);
    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    clock.advance(2000);
    state->live().updateHypothesis(Track::you, "a");
    // Started 2000 ms after the origin, and still 2.0 when the text grows at 3000 ms: the start
    // belongs to the line, not to its last change.
    EXPECT_EQ(state->live().liveHypothesisStarts().at(Track::you), 2.0);
    clock.advance(1000);
    state->live().updateHypothesis(Track::you, "ab");
    EXPECT_EQ(state->live().liveHypothesisStarts().at(Track::you), 2.0);
    EXPECT_EQ(state->live().liveHypotheses().at(Track::you), "ab");
    state->live().updateHypothesis(Track::you, "");
    // An empty text removes the line's start time but not its entry, so the starts, not the texts,
    // tell whether a line is in progress.
    EXPECT_FALSE(state->live().liveHypothesisStarts().contains(Track::you));
    ASSERT_TRUE(state->live().liveHypotheses().contains(Track::you)) << "an empty line stays an entry";
    EXPECT_EQ(state->live().liveHypotheses().at(Track::you), "");
}

TEST_F(LiveMeetingTest, OnlyAFarEndFallbackStartsLiveDiarizationAndOnlyOnce) {
    // Declared before the state, so it is still there for as long as the state can call the
    // callback that appends to it.
    QStringList diarized;
    AppState::Dependencies d = dependencies();
    d.startLiveDiarization = [&](const QString& id) { diarized << id; };
    auto state = build(std::move(d));
    // With neither a session nor the cloud engine set, a fallback report is ignored.
    state->live().museTrackFellBack(Track::them);
    EXPECT_TRUE(state->live().liveFallbackTracks().empty()) << "not a cloud session";

    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    state->live().setLiveTranscriptionEngine(TranscriptionEngine::muse);
    QSignalSpy changed(&state->live(), &app::LiveMeeting::liveFallbackTracksChanged);
    state->live().museTrackFellBack(Track::you);
    EXPECT_EQ(state->live().liveFallbackTracks(), app::TrackSet{Track::you});
    EXPECT_TRUE(diarized.isEmpty());
    state->live().museTrackFellBack(Track::you);
    EXPECT_EQ(changed.count(), 1);
    state->live().museTrackFellBack(Track::them);
    EXPECT_EQ(diarized, QStringList{"L"});
}

TEST_F(LiveMeetingTest, ALateCallbackOfAReplacedCloudTranscriberChangesNothing) {
    auto state = make();
    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    state->live().setLiveTranscriptionEngine(TranscriptionEngine::muse);
    transcription::MuseTranscriber::Options options;
    options.endpoint.url = QUrl("ws://127.0.0.1:9/stt");
    auto old = std::make_shared<transcription::MuseTranscriber>(options, nullptr, clock);
    // wire() attaches the callbacks and setTranscriber() makes this one current; the late calls
    // below are dropped because another transcriber has taken its place.
    state->live().wire(old);
    state->live().setTranscriber(old);

    transcription::SttStats live;
    live.you.chunksReceived = 7;
    // Called from another thread, so the value arrives only once the main loop runs. This first
    // report proves the wiring works, without which the silence later would mean nothing.
    std::thread([&] { old->onStats(live); }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().sttStats() == live; }));

    state->live().setTranscriber(std::make_shared<transcription::StubTranscriber>(clock));
    transcription::SttStats late;
    late.you.chunksReceived = 99;
    std::thread([&] {
        old->onStats(late);
        old->onHypothesis(Track::you, "late");
        old->onDiagnostic("late");
        old->onFallback(Track::them);
        old->onStreamOpen();
    }).join();
    // The condition never holds, so this runs the event loop for the full 200 ms and gives the
    // late callbacks time to arrive. The result is of no interest.
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(state->live().sttStats(), live);
    EXPECT_FALSE(state->live().liveHypotheses().contains(Track::you));
    EXPECT_TRUE(state->live().activeSession()->diagnostics.isEmpty());
    EXPECT_TRUE(state->live().liveFallbackTracks().empty());
    EXPECT_FALSE(state->live().activeSession()->transcribedInCloud);
}

// A track the cloud gave up on is transcribed by the on-device fallback: its
// counters are the fallback's, not the cloud's, which stay at zero for it.
TEST_F(LiveMeetingTest, ATrackThatFellBackShowsTheFallbacksStatistics) {
    auto state = make();
    state->live().setActiveSession(liveSnapshot(noteWithID("L")));
    state->live().setLiveTranscriptionEngine(TranscriptionEngine::muse);
    transcription::MuseTranscriber::Options options;
    options.endpoint.url = QUrl("ws://127.0.0.1:9/stt");
    auto cloud = std::make_shared<transcription::MuseTranscriber>(options, nullptr, clock);
    state->live().wire(cloud);
    state->live().setTranscriber(cloud);

    transcription::SttStats fromCloud;
    fromCloud.you.resultsReceived = 4;
    fromCloud.you.segmentsConfirmed = 3;
    std::thread([&] { cloud->onStats(fromCloud); }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().sttStats() == fromCloud; }));

    transcription::SttStats fromDevice;
    fromDevice.them.resultsReceived = 9;
    fromDevice.them.segmentsConfirmed = 6;
    fromDevice.you.resultsReceived = 1;  // not a track that fell back: not shown
    state->live().museTrackFellBack(Track::them);
    // Statistics are merged by track: the far end is taken from this report, while its count of 1
    // for the near track is passed over and the cloud's 4 stays.
    state->live().fallbackStatsArrived(fromDevice);
    EXPECT_EQ(state->live().sttStats().them.segmentsConfirmed, 6);
    EXPECT_EQ(state->live().sttStats().them.resultsReceived, 9);
    EXPECT_EQ(state->live().sttStats().you, fromCloud.you);
    // The cloud's next report, still empty for that track, does not take the counters back to zero.
    fromCloud.you.resultsReceived = 5;
    std::thread([&] { cloud->onStats(fromCloud); }).join();
    // The near track's new count shows that the report has arrived; only then does the unchanged 6
    // mean that it was not overwritten.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().sttStats().you.resultsReceived == 5; }));
    EXPECT_EQ(state->live().sttStats().them.segmentsConfirmed, 6);
}

TEST_F(LiveMeetingTest, ARealRecognitionHypothesisReachesTheMainThread) {
    const QByteArray speech = sttfixtures::speechPcm(sttfixtures::sentences()[0], dir.path(), "speech");
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng or sox failed";
    AppState::Dependencies d = dependencies();
    d.clock = nullptr;  // the recogniser's own pacing runs on real time
    d.speechModel = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}});
    AppState state(std::move(d), AppState::Options{true});
    ASSERT_EQ(state.live().transcriptionEngine(nullptr), TranscriptionEngine::onDevice);
    state.live().setActiveSession(liveSnapshot(noteWithID("L")));
    std::shared_ptr<transcription::Transcriber> transcriber =
        state.live().makeTranscriber(TranscriptionEngine::onDevice);
    state.live().setTranscriber(transcriber);

    const QByteArray pcm = sttfixtures::silence(1.0) + speech + sttfixtures::silence(1.5);
    // Fed from a second thread because the main one has to run its event loop in the wait below,
    // or no hypothesis could reach it.
    std::thread feeder([&] {
        for (const auto& c : sttfixtures::chunks(pcm, Track::you))
            transcriber->accept(c, [](const Session::Segment&) {});
    });
    const bool heard = testsupport::waitUntil(
        [&] {
            // A start time exists only while the line is not empty, so the wait has to catch the
            // text while it is still being recognised.
            return !state.live().liveHypotheses().empty() && state.live().liveHypothesisStarts().contains(Track::you);
        },
        60000);
    // Joined before finish(), so no chunk comes after it, and before the checks, so the test
    // cannot end with the thread still running.
    feeder.join();
    transcriber->finish();
    EXPECT_TRUE(heard);
    EXPECT_TRUE(testsupport::waitUntil([&] { return state.live().sttStats().you.chunksReceived > 0; }, 30000));
    // The main thread is blocked in join() here, so the drain has to complete without its event
    // loop.
    std::thread([&] { transcriber->waitUntilDrained(); }).join();
}

}  // namespace
