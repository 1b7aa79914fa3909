// The central state object: change rules, derived values, diagnostics, the
// engine choice and how transcriber callbacks reach it.
#include "AppStateTestSupport.h"
#include "app/AppState.h"
#include "app/notifications/NotificationRouter.h"
#include "meetings/MeetingDetector.h"
#include "sessions/InMemorySessionStore.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "support/LogLines.h"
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

class CountingVoiceModel final : public speakers::VoiceEmbeddingModelProvider {
public:
    int loads = 0;
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        ++loads;
        throw std::runtime_error("no model here");
        co_return std::shared_ptr<speakers::VoiceEmbeddingModel>();
    }
};

class CountingDetector final : public meetings::MeetingDetector {
public:
    int starts = 0;
    int stops = 0;
    void start(DetectHandler) override { ++starts; }
    void stop() override { ++stops; }
    void watchSourceIdle(IdleHandler) override {}
    void watchEnd(DiagnosticHandler, std::function<void()>, std::function<void()>) override {}
    void stopWatchingEnd() override {}
};

std::shared_ptr<const Session> snapshot(Session s) { return std::make_shared<const Session>(std::move(s)); }

Session session(const QString& id) {
    Session s = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    s.id = id;
    return s;
}

struct AppStateTest : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<CountingVoiceModel> voiceModel = std::make_shared<CountingVoiceModel>();
    int peopleRuns = 0;

    AppState::Dependencies dependencies(QProcessEnvironment env = {}) {
        AppState::Dependencies d = AppStateTestBed::dependencies(std::move(env));
        d.voiceModel = voiceModel;
        d.peopleBuilder = [this](const app::SessionList&, const std::optional<AppState::SelfIdentity>&) {
            ++peopleRuns;
        };
        return d;
    }
    std::unique_ptr<AppState> make(QProcessEnvironment env = {}) { return build(dependencies(std::move(env))); }
};

TEST_F(AppStateTest, ConstructionTakesTheStoredSessionsAndTheSwitches) {
    store->save(session("A"));
    settings.setValue(AppState::kPromptAtEventStartOptOutKey, true);
    settings.setValue(AppState::kVoiceMemoryEnabledKey, true);
    QProcessEnvironment env;
    env.insert("QUILLMERE_STUB_STT", "");
    env.insert("QUILLMERE_OPEN_NOTE", "last");
    auto state = make(env);
    ASSERT_EQ(state->library().sessions().size(), 1);
    EXPECT_EQ(state->library().sessions()[0]->id, "A");
    EXPECT_FALSE(state->promptAtEventStart());
    EXPECT_TRUE(state->voiceMemoryEnabled());
    EXPECT_FALSE(state->useRealSTT());
    EXPECT_FALSE(state->enforcesOnboardingGate());
    EXPECT_EQ(state->devRouteRequest(), "last");
    EXPECT_TRUE(state->isDevLoopLaunch());
    EXPECT_EQ(state->library().selectedTemplateID(), "builtin.general");
    EXPECT_TRUE(state->isDetectionEnabled());
    EXPECT_EQ(state->micStatus(), capture::CaptureStatus::starting);
}

TEST_F(AppStateTest, SettersDoNothingForTheCurrentValueAndKeepTheirSwitches) {
    auto detector = std::make_shared<CountingDetector>();
    AppState::Dependencies d = dependencies();
    d.detector = detector;
    auto state = std::make_unique<AppState>(std::move(d), AppState::Options{true});
    int& starts = detector->starts;
    int& stops = detector->stops;
    EXPECT_EQ(starts, 1);  // detection is on at launch
    starts = 0;
    QSignalSpy changed(state.get(), &AppState::isDetectionEnabledChanged);
    state->setDetectionEnabled(true);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(starts + stops, 0);

    state->setPendingDetection(meetings::DetectedMeeting{});
    state->setDetectionEnabled(false);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(state->pendingDetection());
    state->setDetectionEnabled(true);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(changed.count(), 2);

    state->setPromptAtEventStart(false);
    EXPECT_EQ(settings.value(AppState::kPromptAtEventStartOptOutKey).toBool(), true);
    state->setPromptAtEventStart(true);
    EXPECT_EQ(settings.value(AppState::kPromptAtEventStartOptOutKey).toBool(), false);
}

TEST_F(AppStateTest, SessionChangesInOneTurnRefreshPeopleOnce) {
    auto state = make();
    state->library().setSessions({snapshot(session("A"))});
    state->library().setSessions({snapshot(session("B"))});
    EXPECT_EQ(peopleRuns, 0);
    settle();
    EXPECT_EQ(peopleRuns, 1);
}

TEST_F(AppStateTest, LiveSessionChangesRefreshPeopleOnlyForWhoIsInIt) {
    auto state = make();
    state->setActiveSession(snapshot(session("L")));
    settle();
    ASSERT_EQ(peopleRuns, 1);

    state->updateActiveSession([](Session& s) { s.segments.push_back(Session::Segment{}); });
    settle();
    EXPECT_EQ(peopleRuns, 1) << "segments alone";

    state->updateActiveSession([](Session& s) { s.participants.push_back(sessions::Participant{}); });
    settle();
    EXPECT_EQ(peopleRuns, 2) << "a participant";

    state->updateActiveSession([](Session& s) { s.speakerAttributions.push_back(sessions::SpeakerAttribution{}); });
    settle();
    EXPECT_EQ(peopleRuns, 3) << "an attribution";

    Session other = *state->activeSession();
    other.id = "M";
    state->setActiveSession(snapshot(other));
    settle();
    EXPECT_EQ(peopleRuns, 4) << "another identifier";
}

TEST_F(AppStateTest, ALiveSnapshotSomeoneHoldsIsNeverChangedUnderThem) {
    auto state = make();
    state->setActiveSession(snapshot(session("L")));
    const app::SessionSnapshot held = state->activeSession();
    state->updateActiveSession([](Session& s) { s.title = "changed"; });
    EXPECT_EQ(held->title, "");
    EXPECT_EQ(state->activeSession()->title, "changed");
}

TEST_F(AppStateTest, RecordingStartResolvesTheShowingDetectionPrompt) {
    auto state = make();
    testsupport::LogLines log;
    meetings::DetectedMeeting detection;
    detection.app.bundleID = "us.zoom.xos";
    const auto show = [&] {
        state->setPendingDetection(detection);
        state->notifications().post(app::PanelNotification::detection(detection));
    };
    show();

    state->setActiveSession(snapshot(session("L")));
    EXPECT_FALSE(state->pendingDetection());
    EXPECT_EQ(state->notifications().pending().count("us.zoom.xos"), 0u);
    EXPECT_EQ(log.count("Notify", "resolved us.zoom.xos — recording started"), 1);

    show();
    state->setActiveSession(snapshot(session("M")));
    EXPECT_TRUE(state->pendingDetection()) << "one live session replacing another";
    EXPECT_EQ(log.countContaining("Notify", "resolved"), 1);
}

TEST_F(AppStateTest, DiagnosticsAreCappedAndTheLiveOnesJournalled) {
    auto state = make();
    for (int i = 1; i <= 25; ++i) state->appendDiagnostic(QString::number(i));
    ASSERT_EQ(state->pendingDiagnostics().size(), 20);
    EXPECT_EQ(state->pendingDiagnostics().first(), "6");
    EXPECT_EQ(state->pendingDiagnostics().last(), "25");

    state->setSessionClockOrigin(clock.monotonicMs() / 1000.0);
    state->setActiveSession(snapshot(session("L")));
    clock.advance(65000);
    for (int i = 1; i <= 201; ++i) state->appendDiagnostic("line " + QString::number(i));
    const QStringList& lines = state->activeSession()->diagnostics;
    ASSERT_EQ(lines.size(), 200);
    EXPECT_EQ(lines.first(), "[1:05] line 2");
    EXPECT_EQ(lines.last(), "[1:05] line 201");

    state->flushJournal();  // the journal is written on its own queue
    const std::optional<Session> journalled = sessions::ActiveSessionJournal(dir.path()).load();
    ASSERT_TRUE(journalled);
    EXPECT_EQ(journalled->diagnostics, lines);
}

TEST_F(AppStateTest, TheLiveSessionIsListedOnceAndFirstWhenNotStored) {
    auto state = make();
    state->library().setSessions({snapshot(session("A")), snapshot(session("B"))});
    state->setActiveSession(snapshot(session("B")));
    app::SessionList all = state->sessionsIncludingLive();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0]->id, "A");

    state->setActiveSession(snapshot(session("L")));
    all = state->sessionsIncludingLive();
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0]->id, "L");
    EXPECT_EQ(all[1]->id, "A");
}

TEST_F(AppStateTest, LiveStatusesFollowTheEngineAndItsFallbacks) {
    using Status = transcription::DiarizationStatus;
    auto state = make();
    state->setSttModelStatus(transcription::SttModelStatus::ready());
    state->setDiarizationStatus(Status::of(Status::Kind::ready));
    struct Case {
        std::optional<TranscriptionEngine> engine;
        app::TrackSet fallbacks;
        bool modelShown, diarizationShown, cloudOnly;
    };
    const Case cases[] = {
        {std::nullopt, {}, true, true, false},
        {TranscriptionEngine::onDevice, {}, true, true, false},
        {TranscriptionEngine::muse, {}, false, false, true},
        {TranscriptionEngine::muse, {Track::you}, true, false, false},
        {TranscriptionEngine::muse, {Track::them}, true, true, false},
    };
    for (const Case& c : cases) {
        state->setLiveTranscriptionEngine(c.engine);
        state->setLiveFallbackTracks(c.fallbacks);
        EXPECT_EQ(state->liveModelStatus().has_value(), c.modelShown);
        EXPECT_EQ(state->liveDiarizationStatus().has_value(), c.diarizationShown);
        EXPECT_EQ(state->liveTranscriptionIsCloudOnly(), c.cloudOnly);
    }
}

TEST_F(AppStateTest, VoiceMemoryLoadsTheModelOnlyWhenSwitchedOn) {
    auto state = make();
    state->setVoiceMemoryEnabled(true);
    EXPECT_EQ(voiceModel->loads, 1);
    EXPECT_TRUE(settings.value(AppState::kVoiceMemoryEnabledKey).toBool());
    EXPECT_TRUE(state->voiceMemoryEnabled()) << "a failed load leaves the switch on";
    state->setVoiceMemoryEnabled(true);
    EXPECT_EQ(voiceModel->loads, 1);
    state->setVoiceMemoryEnabled(false);
    EXPECT_FALSE(settings.value(AppState::kVoiceMemoryEnabledKey).toBool());
}

TEST_F(AppStateTest, DiarizationStatusChangesAreLoggedWithTheirLabels) {
    using Status = transcription::DiarizationStatus;
    EXPECT_EQ(AppState::diarizationLabel(Status::of(Status::Kind::unsupported)), "Not supported on this computer");
    EXPECT_EQ(AppState::diarizationLabel(Status::of(Status::Kind::loading)), "Preparing…");
    auto state = make();
    QSignalSpy changed(state.get(), &AppState::diarizationStatusChanged);
    state->setDiarizationStatus(Status::failed("a"));
    state->setDiarizationStatus(Status::failed("a"));
    state->setDiarizationStatus(Status::failed("b"));
    EXPECT_EQ(changed.count(), 2);
}

// ---- engine choice

TEST_F(AppStateTest, EngineChoiceFollowsItsRules) {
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
        AppState state(std::move(d), AppState::Options{c.harness});
        Session s = session("S");
        s.incognito = c.incognito;
        EXPECT_EQ(state.transcriptionEngine(&s), c.expected) << c.name;
        if (!c.incognito) {
            EXPECT_EQ(state.transcriptionEngine(nullptr), c.expected) << c.name << " without a session";
        }
    }
}

TEST_F(AppStateTest, PartialLinesKeepTheirStartUntilTheyEmpty) {
    auto state = make();
    state->setSessionClockOrigin(clock.monotonicMs() / 1000.0);
    state->setActiveSession(snapshot(session("L")));
    clock.advance(2000);
    state->updateHypothesis(Track::you, "a");
    EXPECT_EQ(state->liveHypothesisStarts().at(Track::you), 2.0);
    clock.advance(1000);
    state->updateHypothesis(Track::you, "ab");
    EXPECT_EQ(state->liveHypothesisStarts().at(Track::you), 2.0);
    EXPECT_EQ(state->liveHypotheses().at(Track::you), "ab");
    state->updateHypothesis(Track::you, "");
    EXPECT_FALSE(state->liveHypothesisStarts().contains(Track::you));
    ASSERT_TRUE(state->liveHypotheses().contains(Track::you)) << "an empty line stays an entry";
    EXPECT_EQ(state->liveHypotheses().at(Track::you), "");
}

TEST_F(AppStateTest, OnlyAFarEndFallbackStartsLiveDiarizationAndOnlyOnce) {
    auto state = make();
    QStringList diarized;
    state->startLiveDiarization = [&](const QString& id) { diarized << id; };
    state->museTrackFellBack(Track::them);
    EXPECT_TRUE(state->liveFallbackTracks().empty()) << "not a cloud session";

    state->setActiveSession(snapshot(session("L")));
    state->setLiveTranscriptionEngine(TranscriptionEngine::muse);
    QSignalSpy changed(state.get(), &AppState::liveFallbackTracksChanged);
    state->museTrackFellBack(Track::you);
    EXPECT_EQ(state->liveFallbackTracks(), app::TrackSet{Track::you});
    EXPECT_TRUE(diarized.isEmpty());
    state->museTrackFellBack(Track::you);
    EXPECT_EQ(changed.count(), 1);
    state->museTrackFellBack(Track::them);
    EXPECT_EQ(diarized, QStringList{"L"});
}

TEST_F(AppStateTest, ALateCallbackOfAReplacedCloudTranscriberChangesNothing) {
    auto state = make();
    state->setActiveSession(snapshot(session("L")));
    state->setLiveTranscriptionEngine(TranscriptionEngine::muse);
    transcription::MuseTranscriber::Options options;
    options.endpoint.url = QUrl("ws://127.0.0.1:9/stt");
    auto old = std::make_shared<transcription::MuseTranscriber>(options, nullptr, clock);
    state->wire(old);
    state->setTranscriber(old);

    transcription::SttStats live;
    live.you.chunksReceived = 7;
    std::thread([&] { old->onStats(live); }).join();
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->sttStats() == live; }));

    state->setTranscriber(std::make_shared<transcription::StubTranscriber>(clock));
    transcription::SttStats late;
    late.you.chunksReceived = 99;
    std::thread([&] {
        old->onStats(late);
        old->onHypothesis(Track::you, "late");
        old->onDiagnostic("late");
        old->onFallback(Track::them);
        old->onStreamOpen();
    }).join();
    testsupport::waitUntil([] { return false; }, 200);
    EXPECT_EQ(state->sttStats(), live);
    EXPECT_FALSE(state->liveHypotheses().contains(Track::you));
    EXPECT_TRUE(state->activeSession()->diagnostics.isEmpty());
    EXPECT_TRUE(state->liveFallbackTracks().empty());
    EXPECT_FALSE(state->activeSession()->transcribedInCloud);
}

TEST_F(AppStateTest, ARealRecognitionHypothesisReachesTheMainThread) {
    const QByteArray speech = sttfixtures::speechPcm(sttfixtures::sentences()[0], dir.path(), "speech");
    ASSERT_FALSE(speech.isEmpty()) << "espeak-ng or sox failed";
    AppState::Dependencies d = dependencies();
    d.clock = nullptr;  // the recogniser's own pacing runs on real time
    d.speechModel = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}});
    AppState state(std::move(d), AppState::Options{true});
    ASSERT_EQ(state.transcriptionEngine(nullptr), TranscriptionEngine::onDevice);
    state.setActiveSession(snapshot(session("L")));
    std::shared_ptr<transcription::Transcriber> transcriber = state.makeTranscriber(TranscriptionEngine::onDevice);
    state.setTranscriber(transcriber);

    const QByteArray pcm = sttfixtures::silence(1.0) + speech + sttfixtures::silence(1.5);
    std::thread feeder([&] {
        for (const auto& c : sttfixtures::chunks(pcm, Track::you))
            transcriber->accept(c, [](const Session::Segment&) {});
    });
    const bool heard = testsupport::waitUntil(
        [&] { return !state.liveHypotheses().empty() && state.liveHypothesisStarts().contains(Track::you); }, 60000);
    feeder.join();
    transcriber->finish();
    EXPECT_TRUE(heard);
    EXPECT_TRUE(testsupport::waitUntil([&] { return state.sttStats().you.chunksReceived > 0; }, 30000));
    std::thread([&] { transcriber->waitUntilDrained(); }).join();
}

}  // namespace
