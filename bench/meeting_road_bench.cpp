// A recorded meeting on the main thread: the longest stall while both tracks
// are transcribed live, how long a line waits before the crash journal holds
// it, and the time from stop to the note in the store (in all, and outside the
// engine's own drain), and the resident size after the stop and once idle
// past the next trim of the heaps. Run inside
// scripts/with-test-services.sh: the live case plays 60 s of overlapping
// speech into the private sound server.
#include "app/MeetingRoadSetup.h"
#include "capture/CaptureProvider.h"
#include "core/FreedMemoryTrimmer.h"
#include "core/Log.h"
#include "sessions/EchoFilter.h"
#include "sessions/SessionSearchFields.h"
#include "transcription/OnDeviceTranscriber.h"

#include "MainThreadProbe.h"
#include "ProcessMemory.h"
#include "QtBenchmarkMain.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace {

using app::AppState;
using sessions::Session;
using Track = Session::Track;
using benchsupport::loadAverage;
using benchsupport::msSince;
using benchsupport::spinUntil;
using benchsupport::StallProbe;
using benchsupport::SteadyClock;

// How long each line of the live note waits before the crash journal's file
// holds it: the main thread notes when a line reaches the note, a thread of
// its own reads the file whenever it changes.
class JournalLagProbe {
public:
    // The slot lists the whole note at each change and the thread reads the whole file at each new
    // stamp; the two meet in the maps, keyed by segment id, under the mutex.
    JournalLagProbe(AppState& state, const QString& folder) : journal_(folder) {
        QObject::connect(&state.live(), &app::LiveMeeting::activeSessionChanged, &state, [this, &state] {
            if (!state.live().activeSession()) return;
            const SteadyClock::time_point now = SteadyClock::now();
            std::lock_guard lock(mutex_);
            // try_emplace keeps a line's first arrival, so later changes to the note don't shorten
            // its wait.
            for (const Session::Segment& s : state.live().activeSession()->segments) arrived_.try_emplace(s.id, now);
        });
        // Started in the constructor's body, once all the members it uses exist. It looks every 10
        // ms, so a measured wait can be that much longer than the real one, plus the time to read
        // the file.
        thread_ = std::thread([this] {
            QDateTime seenStamp;
            while (running_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const QDateTime stamp = QFileInfo(journal_.fileURL()).lastModified();
                // An invalid stamp means there is no file yet. The QFileInfo is made anew each
                // round, so the stamp is not a cached one.
                if (!stamp.isValid() || stamp == seenStamp) continue;
                // The stamp is taken before the file is read: a write landing in between shows as
                // a newer stamp next round and is read then. A file that fails to load is tried
                // again only when its stamp changes.
                seenStamp = stamp;
                const std::optional<Session> written = journal_.load();
                if (!written) continue;
                const SteadyClock::time_point now = SteadyClock::now();
                std::lock_guard lock(mutex_);
                for (const Session::Segment& s : written->segments) {
                    const auto at = arrived_.find(s.id);
                    // Only the first sighting counts, since the journal holds the earlier lines
                    // again at each write. A line whose arrival isn't noted yet is passed over
                    // until a later write.
                    if (at != arrived_.end() && !lagsMs_.contains(s.id))
                        lagsMs_.emplace(s.id, msSince(at->second, now));
                }
            }
        });
    }
    ~JournalLagProbe() {
        // The flag must drop before the join. The thread uses the journal, the mutex and the maps,
        // so it has to end before they are destroyed; that takes at most the current sleep and
        // read.
        running_ = false;
        thread_.join();
    }
    // Median and longest wait of the lines seen in the file; lines never seen there.
    struct Lags {
        double medianMs = 0;
        double maxMs = 0;
        int missing = 0;
    };
    // May be called while the thread still runs, hence the lock.
    Lags lags() {
        std::lock_guard lock(mutex_);
        std::vector<double> all;
        for (const auto& [id, lag] : lagsMs_) all.push_back(lag);
        Lags result;
        // Every line with a lag has an arrival too, so this is never negative: 40 arrived and 38
        // seen in the file give 2 missing.
        result.missing = static_cast<int>(arrived_.size() - all.size());
        // With no line seen, median and maximum stay 0 and `missing` tells that apart from a quick
        // journal.
        if (all.empty()) return result;
        std::sort(all.begin(), all.end());
        result.medianMs = all[all.size() / 2];
        result.maxMs = all.back();
        return result;
    }

private:
    sessions::ActiveSessionJournal journal_;
    std::mutex mutex_;
    std::map<QUuid, SteadyClock::time_point> arrived_;
    std::map<QUuid, double> lagsMs_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Forwards to the real transcriber and times its drain.
class TimedDrain final : public transcription::Transcriber {
public:
    explicit TimedDrain(std::shared_ptr<transcription::Transcriber> inner) : inner_(std::move(inner)) {}
    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override {
        inner_->accept(chunk, std::move(onSegment));
    }
    void finish() override { inner_->finish(); }
    // Blocks the caller exactly as long as the wrapped engine does; the time is stored only once
    // the drain is over. A second call would replace the first one's figure.
    void waitUntilDrained() override {
        const SteadyClock::time_point start = SteadyClock::now();
        inner_->waitUntilDrained();
        drainMs = msSince(start);
    }
    // Atomic so that the benchmark's thread can read it whichever thread waited for the drain.
    std::atomic<double> drainMs{0};

private:
    std::shared_ptr<transcription::Transcriber> inner_;
};

// Stops the recording and waits for the note to be stored: the time from the
// call to the end of finalisation, taken when the flag drops; `stopCallMs` is
// how long the call itself held the main thread.
double stopToSavedMs(AppState& state, double& stopCallMs) {
    std::optional<SteadyClock::time_point> savedAt;
    // Connected before the stop, so that a finalisation ending inside the call itself is still
    // caught. The signal also fires when the flag rises, which the slot ignores.
    const QMetaObject::Connection watch =
        QObject::connect(&state.live(), &app::LiveMeeting::isFinalizingChanged, &state, [&] {
            if (!state.live().isFinalizing()) savedAt = SteadyClock::now();
        });
    const SteadyClock::time_point stopAt = SteadyClock::now();
    state.live().stopSession();
    stopCallMs = msSince(stopAt);
    spinUntil([&] { return savedAt.has_value(); }, 300000);
    // The slot refers to locals of this function, so it must be gone before the return, also when
    // the wait ran out.
    QObject::disconnect(watch);
    // -1 when the flag has not dropped within five minutes.
    return savedAt ? msSince(stopAt, *savedAt) : -1;
}

// The resident size once the program has been left idle past the state
// object's next look at the heaps' free memory (every 30 s).
double restingRssMB() {
    // The condition never holds, so this runs its full time, one second past the trimmer's
    // interval.
    spinUntil([] { return false; }, core::FreedMemoryTrimmer::kIntervalMs + 1000);
    return benchmem::statusMB("VmRSS");
}

// ---- 60 s of overlapping speech on both tracks, transcribed live

meetingroad::SpokenTrack minuteOfSpeech(const QStringList& sentences, double lead, const QString& dir,
                                        const QString& name) {
    QStringList many;
    // Eighteen sentences, starting over when the list runs out; the list must not be empty, as its
    // size is the divisor.
    for (int i = 0; i < 18; ++i) many.append(sentences[i % sentences.size()]);
    meetingroad::SpokenTrack track = meetingroad::spokenTrack(many, lead, 1.5, 1.5, dir, name);
    // A track under a minute is made again with a longer fourth value. One of 52 s gets 61.5 - 52
    // = 9.5 where it had 1.5, 8 s more, which makes 60. An empty track is handed back for the
    // caller to check.
    if (!track.pcm.isEmpty() && track.seconds < 60)
        track = meetingroad::spokenTrack(many, lead, 1.5, 61.5 - track.seconds, dir, name);
    return track;
}

void BM_LiveMeeting(benchmark::State& bench) {
    QTemporaryDir speech;
    const QStringList all = meetingroad::youSentences() + meetingroad::themSentences();
    // Starting three sentences further on, and with another lead, keeps the two tracks from saying
    // the same words at the same time.
    QStringList rotated = all.mid(3) + all.mid(0, 3);
    const meetingroad::SpokenTrack you = minuteOfSpeech(all, 0.5, speech.path(), "you");
    const meetingroad::SpokenTrack them = minuteOfSpeech(rotated, 1.5, speech.path(), "them");
    if (you.pcm.isEmpty() || them.pcm.isEmpty()) {
        bench.SkipWithError("espeak-ng or sox failed");
        return;
    }

    for (auto _ : bench) {
        QTemporaryDir data;
        core::InMemorySettings settings;
        std::shared_ptr<TimedDrain> timed;
        // The transcriber factory needs the state object that it is itself passed to, so it goes
        // through this pointer. It is set right after construction and before startSession; the
        // factory must not run earlier.
        AppState* owner = nullptr;
        std::unique_ptr<AppState> state =
            meetingroad::roadState(data.path(), settings, meetingroad::plainEnvironment(),
                                   [&]() -> std::shared_ptr<transcription::Transcriber> {
                                       timed = std::make_shared<TimedDrain>(owner->live().makeOnDeviceTranscriber());
                                       return timed;
                                   });
        owner = state.get();
        StallProbe probe;
        JournalLagProbe journalLag(*state, data.path());

        std::unique_ptr<pulsetest::Player> youPlayer;
        std::unique_ptr<pulsetest::Player> themPlayer;
        state->live().startSession(QStringLiteral("Bench"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                                   std::nullopt, false);
        // Nothing is played until both captures run, or the first sentences would be missing from
        // the note and the word counts.
        if (!spinUntil(
                [&] {
                    return state->live().micStatus() == capture::CaptureStatus::capturing &&
                           state->live().systemAudioStatus() == capture::SystemAudioStatus::capturing;
                },
                30000)) {
            bench.SkipWithError("the capture did not start");
            return;
        }
        youPlayer = std::make_unique<pulsetest::Player>(you.wav, QStringLiteral("micfeed"));
        themPlayer = std::make_unique<pulsetest::Player>(them.wav, QStringLiteral("meet"));
        // Begun after the start of the captures and the players, so their set-up doesn't count as
        // a stall of the recording.
        probe.begin();
        spinUntil([&] { return !youPlayer->isRunning() && !themPlayer->isRunning(); }, 300000);
        probe.end();
        // Read out now, because the same probe is started again for the stop below.
        const double recordingStall = probe.longestMs();
        bench.counters["stall_at_s"] = probe.longestAt();
        // Taken before the stop: lines that the final drain brings are not in these figures, and
        // one that arrived just now may still count as missing.
        const JournalLagProbe::Lags lags = journalLag.lags();
        bench.counters["journal_lag_median_ms"] = lags.medianMs;
        bench.counters["journal_lag_max_ms"] = lags.maxMs;
        bench.counters["journal_lag_missing"] = lags.missing;
        const int probes = probe.delivered();

        probe.begin();
        double stopCall = 0;
        const double total = stopToSavedMs(*state, stopCall);
        bench.counters["stop_call_ms"] = stopCall;
        probe.end();
        // `timed` is null if no transcriber was ever made; the drain then counts as 0.
        const double drain = timed ? timed->drainMs.load() : 0;

        // A store of its own on the same folder, so the segments and words are counted from what
        // was saved and not from the state's memory.
        const std::vector<Session> notes = sessions::SQLiteSessionStore(data.path()).loadAll();
        const std::size_t segments = notes.empty() ? 0 : notes.front().segments.size();
        bench.counters["stall_max_ms"] = recordingStall;
        bench.counters["probes"] = probes;
        bench.counters["stop_to_saved_ms"] = total;
        bench.counters["drain_wait_ms"] = drain;
        // A stop of 900 ms with a drain of 650 ms leaves 250 ms for everything else.
        bench.counters["outside_drain_ms"] = total - drain;
        bench.counters["stall_during_stop_ms"] = probe.longestMs();
        bench.counters["segments"] = static_cast<double>(segments);
        bench.counters["you_words"] =
            notes.empty() ? 0
                          : sttfixtures::matchedWords(you.expected, meetingroad::wordsOf(notes.front(), Track::you));
        bench.counters["them_words"] =
            notes.empty() ? 0
                          : sttfixtures::matchedWords(them.expected, meetingroad::wordsOf(notes.front(), Track::them));
        bench.counters["rss_after_MB"] = benchmem::statusMB("VmRSS");
        // Must come after the reading above, as it idles for over half a minute. The manual
        // iteration time leaves that wait out.
        bench.counters["rss_rest_MB"] = restingRssMB();
        bench.counters["load_avg"] = loadAverage();
        bench.SetIterationTime(total / 1000.0);
    }
}
BENCHMARK(BM_LiveMeeting)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- stopping a long session: echo filter, one save, the journal's end

// A capture that records nothing.
class SilentCapture final : public capture::CaptureProvider {
public:
    QString sourceTitle() const override { return QStringLiteral("Long"); }
    Session::SourceType sourceType() const override { return Session::SourceType::externalMeeting; }
    std::optional<QString> boundInputDeviceName() const override { return std::nullopt; }
    // Drops the sink, so no audio reaches the transcriber; the session's lines are put in by the
    // benchmark.
    void start(ChunkSink) override {}
    void stop() override {}
    void setInputDevice(std::optional<quint32>) override {}
};

// An engine with nothing left to drain.
class DrainedTranscriber final : public transcription::Transcriber {
public:
    void accept(const capture::AudioChunk&, SegmentCallback) override {}
    void finish() override {}
    // Returns at once, so the whole stop time belongs to the steps around the engine.
    void waitUntilDrained() override {}
};

Session::Segment longSessionLine(int i) {
    Session::Segment seg;
    // Every third line is the user's, with the same text each time; the others carry their number
    // and so differ from one another.
    seg.track = i % 3 == 0 ? Track::you : Track::them;
    seg.speaker = seg.track == Track::you ? QStringLiteral("You") : QStringLiteral("Them");
    seg.text = seg.track == Track::you ? QStringLiteral("so the plan for this week is to finish the migration")
                                       : QStringLiteral("we could ship it on friday if the tests pass %1").arg(i);
    seg.startMs = static_cast<std::int64_t>(i) * 1200;
    seg.endMs = seg.startMs + 1100;
    std::vector<Session::WordTiming> timings;
    std::int64_t t = seg.startMs;
    for (const QString& w : seg.text.split(QLatin1Char(' '))) {
        timings.push_back({w, t, t + 80});
        // Words start 90 ms apart and last 80 ms. Both texts have 11 words, so the last one ends
        // 980 ms into the line, inside its 1100.
        t += 90;
    }
    seg.words = std::move(timings);
    return seg;
}

// One state object, store and folder serve all iterations, so a later stop saves into a store that
// already holds the earlier notes.
void BM_StopLongSession(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    QTemporaryDir data;
    core::InMemorySettings settings;
    app::AppState::Dependencies d;
    d.store = std::make_shared<sessions::SQLiteSessionStore>(data.path());
    d.journal = std::make_shared<sessions::ActiveSessionJournal>(data.path());
    // Only a pointer is handed over, so the settings are declared before the state and outlive it.
    d.settings = &settings;
    // An empty environment, so that no variable of the machine running the benchmark changes the
    // result.
    d.environment = QProcessEnvironment();
    d.baseDirectory = data.path();
    d.detector = std::make_shared<meetingroad::QuietDetector>();
    d.deviceIdentifier = [] { return QStringLiteral("DEVICE"); };
    d.processLister = [] { return std::vector<app::RunningProcess>{}; };
    d.captureFactory = [](const QString&, const std::optional<capture::SystemAudioTapTarget>&, std::optional<quint32>) {
        return std::make_shared<SilentCapture>();
    };
    d.transcriberFactory = [] { return std::make_shared<DrainedTranscriber>(); };
    d.afterMeeting = [](const app::FinishedRecording&) -> std::optional<QFuture<void>> { return std::nullopt; };
    AppState state(std::move(d), AppState::Options{true});
    StallProbe probe;
    const double rssBefore = benchmem::statusMB("VmRSS");

    double longestStall = 0;
    std::vector<double> totals;
    for (auto _ : bench) {
        state.live().startSession(QStringLiteral("Long"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                                  std::nullopt, false);
        // All lines at once: one by one, each arrival while the journal writes
        // copies the whole session, which makes the setup take minutes.
        std::vector<Session::Segment> lines;
        lines.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) lines.push_back(longSessionLine(i));
        state.live().updateActiveSession([&](Session& s) { s.segments = std::move(lines); });
        state.live().recordJournal();
        // Gets the journal's write of the full session done before the clock starts; otherwise the
        // stop could be charged for it.
        state.flushJournal();
        spinUntil([] { return true; }, 0);
        probe.begin();
        double stopCall = 0;
        const double total = stopToSavedMs(state, stopCall);
        probe.end();
        longestStall = std::max(longestStall, probe.longestMs());
        // Outside the measured time: what the stop left for the journal is finished before the
        // next session starts.
        state.flushJournal();
        bench.SetIterationTime(total / 1000.0);
        totals.push_back(total);
    }
    std::sort(totals.begin(), totals.end());
    // Eight values give index 4, the upper of the two middle ones. The fixed iteration count keeps
    // the list from being empty.
    bench.counters["median_ms"] = totals[totals.size() / 2];
    bench.counters["max_ms"] = totals.back();
    bench.counters["stall_during_stop_ms"] = longestStall;
    bench.counters["rss_before_MB"] = rssBefore;
    bench.counters["rss_after_MB"] = benchmem::statusMB("VmRSS");
    bench.counters["rss_rest_MB"] = restingRssMB();
    bench.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_StopLongSession)->Arg(100)->Arg(6000)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Where the work of storing a long finished note goes, each part timed alone
// on a session of `range(0)` lines: what the stop's journal write, the store's
// save and the state object's own steps cost.
void BM_LongNoteStoreParts(benchmark::State& bench) {
    const int count = static_cast<int>(bench.range(0));
    QTemporaryDir data;
    sessions::SQLiteSessionStore store(data.path());
    sessions::ActiveSessionJournal journal(data.path());
    Session note = Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    note.title = QStringLiteral("Long");
    for (int i = 0; i < count; ++i) note.segments.push_back(longSessionLine(i));
    // Matches the spacing of the lines: 6000 of them end at 7199.9 s, just inside the 7200 s given
    // here.
    note.endedAt = core::Date(700000000.0 + count * 1.2);

    std::map<std::string, std::vector<double>> parts;
    // Collects one time per iteration under the part's name, which later becomes the counter's
    // name. Work whose result is dropped goes through DoNotOptimize, so that the compiler can't
    // remove it.
    const auto timed = [&](const char* name, const auto& work) {
        const SteadyClock::time_point start = SteadyClock::now();
        work();
        parts[name].push_back(msSince(start));
    };
    for (auto _ : bench) {
        const SteadyClock::time_point start = SteadyClock::now();
        timed("copy_ms", [&] { benchmark::DoNotOptimize(Session(note)); });
        timed("echo_filter_ms", [&] { benchmark::DoNotOptimize(sessions::EchoFilter::withoutEchoes(note.segments)); });
        timed("journal_record_ms", [&] { journal.record(note); });
        timed("compact_json_ms", [&] { benchmark::DoNotOptimize(note.toJsonText()); });
        timed("search_fields_ms", [&] {
            benchmark::DoNotOptimize(
                sessions::SessionSearchFields::of(note, sessions::SessionSearchIndex::kInlineTextBytes));
        });
        // The edit time and the text both change each round, so the save never gets the same note
        // twice. This comes after the parts above, which still see the previous round's text.
        note.editedAt = core::Date(note.editedAt.unixSeconds() + 1);
        note.segments.front().text += QStringLiteral(" more");  // a changed transcript, as at every stop
        timed("store_save_ms", [&] { store.save(note); });
        // Empties the journal again, so that every round's record starts from the same state.
        timed("journal_clear_ms", [&] { journal.clear(); });
        bench.SetIterationTime(msSince(start) / 1000.0);
    }
    for (auto& [name, values] : parts) {
        std::sort(values.begin(), values.end());
        // Nine sorted values, so index 4 is the true middle.
        bench.counters[name] = values[values.size() / 2];
    }
    bench.counters["load_avg"] = loadAverage();
}
BENCHMARK(BM_LongNoteStoreParts)->Arg(6000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before any benchmark runs, so that log output neither mixes with the report nor costs
    // time in the measured steps.
    core::Log::setStderrEnabled(false);
    return runBenchmarksWithQt(argc, argv);
}
