// The far-end speakers' numbers, measured on the window's thread.
//
// After the meeting: one hour of two far-end voices (the speaker fixtures laid
// end to end) and a 6,000-line note with 20 invitees aligned to its turns,
// handed to the after-meeting seam with the voice memory on, as a stop hands
// it: diarization, the calendar's guess, the names from the transcript and the
// summary, both asked of the loopback language model (which answers at once)
// through the real chat service and summariser. Reported: the total from the
// seam to the stored summary, the diarizer's own time and the embedder's own
// time (each from its first call to the end of its last), the two requests'
// own time, what remains for the orchestration (target at most 500 ms), and
// the longest main-thread stall (a probe every 2 ms; target at most 16 ms).
// The diarizer's hour has a target of 21.6 s, the embedder's too.
//
// The naming question: TranscriptAttribution::request over the 6,000 lines and
// 20 candidates, which the naming pass builds on the main thread (target at
// most 16 ms).
//
// During the meeting: one live pass at 3000 s retained over a 6,000-line live
// note. Reported: the pass from its turn to the relabelled note, and the
// longest main-thread stall meanwhile, which is the relabelling (target at
// most 16 ms).
//
// Both use the real diarizer and the shipped voice model.
#include "app/AfterMeetingFakeModel.h"
#include "app/DiarizationTasks.h"
#include "app/DiarizationTestSupport.h"
#include "app/SpeakerNames.h"
#include "llm/AttestedChatService.h"
#include "llm/AttestedRuntime.h"
#include "llm/AttestedSummarizer.h"
#include "llm/RuntimeTestSupport.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SpeakerLabels.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/OnDeviceDiarizer.h"
#include "speakers/SpeechFixtures.h"
#include "speakers/VoiceMemoryStore.h"
#include "speakers/VoiceModelFiles.h"
#include "support/AppStateTestSupport.h"
#include "transcription/Transcriber.h"

#include "MainThreadProbe.h"
#include "QtBenchmarkMain.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

using app::AppState;
using benchsupport::msSince;
using benchsupport::spinUntil;
using benchsupport::StallProbe;
using benchsupport::SteadyClock;
using sessions::Session;
using speakers::Span;

constexpr int kNoteLines = 6000;

// When a piece of work first began and last ended, from any thread.
class WorkSpan {
public:
    void began() {
        std::lock_guard lock(mutex_);
        if (!first_) first_ = SteadyClock::now();
    }
    void ended() {
        std::lock_guard lock(mutex_);
        last_ = SteadyClock::now();
    }
    double seconds() const {
        std::lock_guard lock(mutex_);
        return first_ && last_ ? msSince(*first_, *last_) / 1000.0 : 0;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        first_.reset();
        last_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::optional<SteadyClock::time_point> first_;
    std::optional<SteadyClock::time_point> last_;
};

// The diarizer of this computer, its runs timed.
class TimedDiarizer final : public speakers::PostHocDiarizer {
public:
    WorkSpan span;
    QCoro::Task<Spans> diarizeFile(QString path) override {
        span.began();
        QCoro::Task<Spans> running = inner_.diarizeFile(std::move(path));
        Spans spans = co_await std::move(running);
        span.ended();
        co_return spans;
    }
    QCoro::Task<Spans> diarize(QByteArray pcm) override {
        span.began();
        QCoro::Task<Spans> running = inner_.diarize(std::move(pcm));
        Spans spans = co_await std::move(running);
        span.ended();
        co_return spans;
    }

private:
    speakers::OnDeviceDiarizer inner_;
};

QByteArray shippedModelFile(const QString& path) {
    QFile file(speakers::VoiceModelFiles::resourceFolder() + u'/' + path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shipped voice model, its embeddings timed.
class TimedVoiceModel final : public speakers::VoiceEmbeddingModel, public speakers::VoiceEmbeddingModelProvider {
public:
    WorkSpan span;
    std::vector<std::vector<float>> embed(std::span<const float> window,
                                          const std::vector<std::vector<float>>& masks) override {
        span.began();
        std::vector<std::vector<float>> out = inner_->embed(window, masks);
        span.ended();
        return out;
    }
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        std::shared_ptr<speakers::VoiceEmbeddingModel> self = self_.lock();
        co_return self;
    }
    void setSelf(const std::shared_ptr<TimedVoiceModel>& self) { self_ = self; }

private:
    std::shared_ptr<speakers::DspVoiceEmbeddingModel> inner_ =
        speakers::DspVoiceEmbeddingModel::fromFiles(shippedModelFile(speakers::VoiceModelFiles::metadataPath()),
                                                    shippedModelFile(speakers::VoiceModelFiles::projectionPath()));
    std::weak_ptr<TimedVoiceModel> self_;
};

// A language-model request's own time, from the first one sent to the end of the last.
QCoro::Task<QString> timedAsk(std::shared_ptr<llm::AttestedChatService> service, llm::ChatCompletionRequest request,
                              WorkSpan* span) {
    span->began();
    QCoro::Task<QString> asking = service->ask(std::move(request));
    const QString reply = co_await std::move(asking);
    span->ended();
    co_return reply;
}

// The real summariser, its requests timed.
class TimedSummarizer final : public llm::Summarizer {
public:
    explicit TimedSummarizer(std::shared_ptr<llm::Summarizer> inner) : inner_(std::move(inner)) {}
    // Timed from a const call.
    mutable WorkSpan span;
    bool isConfigured() const override { return inner_->isConfigured(); }
    QCoro::Task<llm::SummaryOutcome> summarize(Session session, std::optional<QString> guidance) const override {
        span.began();
        QCoro::Task<llm::SummaryOutcome> running = inner_->summarize(std::move(session), std::move(guidance));
        llm::SummaryOutcome outcome = co_await std::move(running);
        span.ended();
        co_return outcome;
    }

private:
    std::shared_ptr<llm::Summarizer> inner_;
};

// Twenty invitees, Ada Park first.
std::vector<sessions::Participant> twentyInvitees() {
    std::vector<sessions::Participant> people;
    for (int i = 0; i < 20; ++i) {
        sessions::Participant p;
        p.name = i == 0 ? QStringLiteral("Ada Park") : QStringLiteral("Guest %1 Person").arg(i);
        p.email = QStringLiteral("guest%1@example.org").arg(i);
        p.rsvp = sessions::Participant::RSVP::accepted;
        people.push_back(std::move(p));
    }
    return people;
}

// An engine that hears nothing: the bench sets the live note's lines itself.
class DeafTranscriber final : public transcription::Transcriber {
public:
    void accept(const capture::AudioChunk&, SegmentCallback) override {}
    void finish() override {}
    void waitUntilDrained() override {}
};

// Two voices taking turns for a whole hour.
const speakerfixtures::Recording& twoVoiceHour() {
    static const speakerfixtures::Recording recording = [] {
        std::vector<std::pair<int, int>> order;
        const int sentences = static_cast<int>(speakerfixtures::sentences().size());
        for (int turn = 0; turn < 1000; ++turn) order.emplace_back(turn % 2, (turn / 2) % sentences);
        return speakerfixtures::build(QStringLiteral("after-meeting-two-voices-3600s"), order, 3600);
    }();
    return recording;
}

// `count` far-end lines over the turns that start before `untilSeconds`: each
// turn cut into equal lines, the last turns into one line fewer.
std::vector<Session::Segment> linesAlongTurns(const speakerfixtures::Recording& recording, double untilSeconds,
                                              int count) {
    std::vector<const speakerfixtures::Turn*> turns;
    for (const speakerfixtures::Turn& t : recording.turns)
        if (t.start < untilSeconds) turns.push_back(&t);
    std::vector<Session::Segment> lines;
    const int perTurn = count / static_cast<int>(turns.size());
    int extra = count % static_cast<int>(turns.size());
    for (const speakerfixtures::Turn* t : turns) {
        const int pieces = perTurn + (extra-- > 0 ? 1 : 0);
        const double step = (t->end - t->start) / pieces;
        for (int i = 0; i < pieces; ++i) {
            const auto start = std::llround((t->start + i * step) * 1000);
            const auto end = std::llround((t->start + (i + 1) * step) * 1000);
            lines.push_back(diarizetest::farEndLine(start, end));
        }
    }
    return lines;
}

void BM_AfterMeetingHour(benchmark::State& bench) {
    const speakerfixtures::Recording& recording = twoVoiceHour();
    const QByteArray pcm = speakerfixtures::readAll(recording.path);
    Session hour =
        diarizetest::noteWithLines(QStringLiteral("HOUR"), linesAlongTurns(recording, recording.seconds, kNoteLines));
    hour.title = QStringLiteral("Zoom meeting");
    hour.participants = twentyInvitees();
    auto diarizer = std::make_shared<TimedDiarizer>();
    auto model = std::make_shared<TimedVoiceModel>();
    model->setSelf(model);
    // The diarizer's one load, before anything is timed.
    testsupport::runTask(diarizer->diarize(pcm.left(32000 * 20)), 60000);
    fakes::FakeLlmServer fake;
    fake.responder = aftermeeting::namingOrSummary;
    const llm::AttestedConfig config = llmtest::configFor(fake);
    const llm::AttestedJWT::SessionTokenSource token = []() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("bench-session-token");
    };
    StallProbe probe;

    double total = 0, diarizing = 0, embedding = 0, naming = 0, summarising = 0, stall = 0;
    std::size_t voices = 0;
    bool named = false;
    for (auto _ : bench) {
        testsupport::TempDir dir;
        core::InMemorySettings settings;
        settings.set(core::setting::voiceMemoryEnabled, true);
        speakers::VoiceMemoryStore memory(std::nullopt);
        AppState::Dependencies d;
        d.store = std::make_shared<sessions::SQLiteSessionStore>(dir.path());
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.baseDirectory = dir.path();
        d.environment = QProcessEnvironment();
        d.deviceIdentifier = [] { return QStringLiteral("DEVICE"); };
        d.postHocDiarizer = diarizer;
        d.voiceModel = model;
        d.voiceMemory = &memory;
        // The real chat service and summariser, each over its own runtime, their requests timed.
        auto chat = std::make_shared<llm::AttestedChatService>(std::make_shared<llm::AttestedRuntime>(), config, token);
        auto askSpan = std::make_shared<WorkSpan>();
        d.attributionAsk = [chat, askSpan](llm::ChatCompletionRequest request) {
            return timedAsk(chat, std::move(request), askSpan.get());
        };
        auto summarizer = std::make_shared<TimedSummarizer>(
            std::make_shared<llm::AttestedSummarizer>(std::make_shared<llm::AttestedRuntime>(), config, token));
        d.summarizer = summarizer;
        d.store->save(hour);
        AppState state(std::move(d), AppState::Options{true});
        const app::FinishedRecording finished =
            diarizetest::keptFarEnd(dir.path(), QStringLiteral("HOUR"), recording.seconds, 0, pcm);
        diarizer->span.reset();
        model->span.reset();
        const auto summarised = [&] {
            const app::SessionSnapshot note = state.library().session(QStringLiteral("HOUR"));
            return note && note->summary && state.library().summarizingSessionIDs().isEmpty();
        };

        // A stop hands over a note whose lines are in memory: the one just recorded.
        state.wholeSession(QStringLiteral("HOUR"));
        probe.begin();
        const SteadyClock::time_point start = SteadyClock::now();
        // As a stop hands the stored note over.
        std::optional<QFuture<void>> work = state.diarization().diarizeFinishedSession(finished);
        state.speakerNames().afterMeeting(state.library().session(QStringLiteral("HOUR")), work);
        const bool ended = work && spinUntil([&] { return work->isFinished() && summarised(); }, 600000);
        const SteadyClock::time_point end = SteadyClock::now();
        probe.end();
        if (!ended) {
            bench.SkipWithError("the after-meeting work did not end");
            return;
        }
        total = msSince(start, end) / 1000.0;
        diarizing = diarizer->span.seconds();
        embedding = model->span.seconds();
        naming = askSpan->seconds();
        summarising = summarizer->span.seconds();
        stall = std::max(stall, probe.longestMs());
        voices = memory.pending(QStringLiteral("HOUR")).size();
        const Session& note = *state.library().session(QStringLiteral("HOUR"));
        named = std::any_of(note.diagnostics.cbegin(), note.diagnostics.cend(), [](const QString& line) {
            return line == QStringLiteral("[end] Names: 1 named, 0 suggested from the transcript");
        });
        state.flushJournal();
    }
    bench.counters["total_s"] = total;
    bench.counters["diarizer_s"] = diarizing;
    bench.counters["embedder_s"] = embedding;
    bench.counters["naming_request_s"] = naming;
    bench.counters["summary_request_s"] = summarising;
    bench.counters["orchestration_ms"] = (total - diarizing - embedding - naming - summarising) * 1000;
    bench.counters["stall_ms"] = stall;
    bench.counters["voices"] = static_cast<double>(voices);
    bench.counters["named"] = named ? 1 : 0;
    bench.counters["lines"] = static_cast<double>(hour.segments.size());
    bench.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_AfterMeetingHour)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_NamingQuestion6000Lines(benchmark::State& bench) {
    const speakerfixtures::Recording& recording = twoVoiceHour();
    Session hour =
        diarizetest::noteWithLines(QStringLiteral("HOUR"), linesAlongTurns(recording, recording.seconds, kNoteLines));
    // Numbered as the diarization leaves them: two voices taking turns.
    for (std::size_t i = 0; i < hour.segments.size(); ++i) {
        const std::int64_t voice = (hour.segments[i].startMs / 1000) % 2;
        hour.segments[i].speakerId = voice;
        hour.segments[i].speaker = sessions::SpeakerLabels::placeholder(voice);
    }
    const std::vector<sessions::Participant> candidates = twentyInvitees();
    std::size_t characters = 0;
    for (auto _ : bench) {
        const std::optional<speakers::TranscriptAttribution::Request> request =
            speakers::TranscriptAttribution::request(hour, candidates, QStringLiteral("Me"), {}, true);
        characters = request ? std::size_t(request->user.size()) : 0;
        benchmark::DoNotOptimize(request);
    }
    bench.counters["user_chars"] = static_cast<double>(characters);
    bench.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_NamingQuestion6000Lines)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_LivePassAt3000s(benchmark::State& bench) {
    constexpr int kRetainedSeconds = 3000;
    const speakerfixtures::Recording& recording = twoVoiceHour();
    const QByteArray pcm = speakerfixtures::readAll(recording.path);
    std::vector<Session::Segment> lines = linesAlongTurns(recording, kRetainedSeconds, kNoteLines);

    apptest::AppStateTestBed bed;
    AppState::Dependencies d = bed.recordingDependencies();
    d.transcriberFactory = [] { return std::make_shared<DeafTranscriber>(); };
    d.postHocDiarizer = std::make_shared<speakers::OnDeviceDiarizer>();
    AppState state(std::move(d), AppState::Options{true});
    state.live().startSession(QStringLiteral("Live"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                              std::nullopt, false);
    for (int second = 0; second < kRetainedSeconds; ++second) {
        capture::AudioChunk chunk;
        chunk.track = Session::Track::them;
        chunk.timestamp = second;
        chunk.pcm = pcm.mid(qsizetype(second) * 32000, 32000);
        bed.capture->sink(chunk);
    }
    apptest::AppStateTestBed::settle();
    const QString id = state.live().activeSession()->id;
    StallProbe probe;

    double pass = 0, stall = 0;
    std::size_t numbered = 0;
    for (auto _ : bench) {
        // A fresh loop, so its first turn runs a pass; the lines not numbered yet.
        state.live().updateActiveSession([&](Session& s) { s.segments = lines; });
        state.diarization().startLiveDiarization(id);
        const std::shared_ptr<app::LiveDiarizationLoop> loop = state.diarization().liveDiarizationLoop();
        apptest::AppStateTestBed::settle();

        probe.begin();
        const SteadyClock::time_point start = SteadyClock::now();
        bed.clock.advance(app::Diarization::kTurnMs);
        const bool ended = spinUntil([&] { return loop->nap.has_value(); }, 120000);
        const SteadyClock::time_point end = SteadyClock::now();
        probe.end();
        if (!ended) {
            bench.SkipWithError("the pass did not end");
            return;
        }
        pass = msSince(start, end) / 1000.0;
        stall = std::max(stall, probe.longestMs());
        numbered = static_cast<std::size_t>(
            std::count_if(state.live().activeSession()->segments.begin(), state.live().activeSession()->segments.end(),
                          [](const Session::Segment& s) { return s.speakerId.value_or(-1) >= 0; }));
    }
    state.live().cancelActiveSession();
    bench.counters["pass_s"] = pass;
    bench.counters["relabel_stall_ms"] = stall;
    bench.counters["lines"] = static_cast<double>(lines.size());
    bench.counters["numbered"] = static_cast<double>(numbered);
    bench.counters["load"] = benchsupport::loadAverage();
}
BENCHMARK(BM_LivePassAt3000s)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
