// Which engine transcribes a recording, how it is built, and how its
// callbacks reach the live meeting on the main thread.
#include "account/TokenServerConfig.h"
#include "app/AppStateCallbacks.h"
#include "app/AppStateDependencies.h"
#include "app/LiveMeeting.h"
#include "core/Clock.h"
#include "transcription/MuseConfig.h"
#include "transcription/MuseTranscriber.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/SpeechModel.h"
#include "transcription/StubTranscriber.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace app {

using transcription::TranscriptionEngine;

namespace {

// The cloud transcriber owns its fallback alone; the on-device transcriber is
// shared (its queue holds it too), so the cloud one gets this forwarding owner.
class SharedFallbackTranscriber final : public transcription::Transcriber {
public:
    // Destroying this wrapper releases one reference only, so the on-device transcriber lives on
    // while another owner still holds it.
    explicit SharedFallbackTranscriber(std::shared_ptr<transcription::Transcriber> inner) : inner_(std::move(inner)) {}
    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override {
        inner_->accept(chunk, std::move(onSegment));
    }
    void finish() override { inner_->finish(); }
    void waitUntilDrained() override { inner_->waitUntilDrained(); }

private:
    std::shared_ptr<transcription::Transcriber> inner_;
};

}  // namespace

// Collects the inputs and leaves the decision to chooseTranscriptionEngine. A null session counts
// as not incognito.
TranscriptionEngine LiveMeeting::transcriptionEngine(const sessions::Session* session) const {
    transcription::EngineChoiceInputs in;
    in.hasTranscriberFactory = static_cast<bool>(deps_.transcriberFactory);
    in.underTest = testHarness_;
    in.liveTranscriptionOff = !useRealSTT_;
    in.incognito = session && session->incognito;
    // Asked only when it can matter: it reads the token and the environment.
    if (!in.hasTranscriberFactory && !in.underTest && !in.liveTranscriptionOff && !in.incognito)
        in.hasCloudEndpoint = museEndpoint().has_value();
    return transcription::chooseTranscriptionEngine(in);
}

// Empty when the cloud is switched off or the session token is missing or empty. The switch is
// tested first, so the token is not read when the cloud is off.
std::optional<transcription::MuseEndpoint> LiveMeeting::museEndpoint() const {
    const QProcessEnvironment env = deps_.processEnvironment();
    if (!transcription::MuseConfig::isCloudSwitchedOn(env)) return std::nullopt;
    const std::optional<QString> token = deps_.currentSessionToken();
    if (!token || token->isEmpty()) return std::nullopt;
    const QUrl tokenServer =
        account::TokenServerConfig::fromEnvironment(asTokenServerEnvironment(env), account::builtInBundleInfo())
            .baseURL;
    return transcription::cloudEndpoint(env, tokenServer, token);
}

// A transcriber factory takes precedence: when one is set, `engine` is ignored.
std::shared_ptr<transcription::Transcriber> LiveMeeting::makeTranscriber(TranscriptionEngine engine) {
    if (deps_.transcriberFactory) {
        std::shared_ptr<transcription::Transcriber> made = deps_.transcriberFactory();
        // Only a cloud transcriber from the factory gets the live callbacks; any other kind is
        // returned as it was made.
        if (auto cloud = std::dynamic_pointer_cast<transcription::MuseTranscriber>(made)) wire(cloud);
        return made;
    }
    switch (engine) {
    case TranscriptionEngine::muse: return makeMuseTranscriber();
    case TranscriptionEngine::onDevice: return makeOnDeviceTranscriber();
    case TranscriptionEngine::stub: return std::make_shared<transcription::StubTranscriber>(clock_);
    }
    // Reached only by a value outside the cases above, which then gets the on-device transcriber.
    return makeOnDeviceTranscriber();
}

std::shared_ptr<transcription::OnDeviceTranscriber> LiveMeeting::makeOnDeviceTranscriber() {
    auto made = transcription::OnDeviceTranscriber::create(speechModel_, 16000, 5, clock_);
    QPointer<LiveMeeting> self(this);
    // makeMuseTranscriber replaces this handler when the transcriber serves as a fallback; the
    // hypothesis and diagnostic handlers stay as set here.
    made->setOnStats([self](const transcription::SttStats& stats) {
        onMainThread(self, [stats](LiveMeeting& s) { s.setSttStats(stats); });
    });
    made->setOnHypothesis([self](Track track, const QString& text) {
        onMainThread(self, [track, text](LiveMeeting& s) { s.updateHypothesis(track, text); });
    });
    made->setOnDiagnostic(
        [self](const QString& text) { onMainThread(self, [text](LiveMeeting& s) { s.appendDiagnostic(text); }); });
    return made;
}

std::shared_ptr<transcription::Transcriber> LiveMeeting::makeMuseTranscriber() {
    // Looked up afresh, not carried over from the engine choice, so it can be gone by now; the
    // on-device transcriber then takes its place.
    std::optional<transcription::MuseEndpoint> endpoint = museEndpoint();
    if (!endpoint) return makeOnDeviceTranscriber();

    std::shared_ptr<transcription::OnDeviceTranscriber> fallback = makeOnDeviceTranscriber();
    // `fallback` is moved into the wrapper below. This second reference is kept because the stats
    // handler can be set only once the cloud transcriber it refers to exists.
    std::shared_ptr<transcription::OnDeviceTranscriber> fallbackReports = fallback;

    const QProcessEnvironment env = deps_.processEnvironment();
    transcription::MuseTranscriber::Options options;
    options.endpoint = std::move(*endpoint);
    // A list that is not configured becomes an empty one, not an error.
    options.keywords =
        transcription::MuseConfig::list(env, transcription::MuseConfig::kKeywordsKey).value_or(QStringList());
    options.languageBias =
        transcription::MuseConfig::list(env, transcription::MuseConfig::kLanguagesKey).value_or(QStringList());
    options.rotateAfter = transcription::MuseConfig::rotationPeriod(env);

    auto made = std::make_shared<transcription::MuseTranscriber>(
        std::move(options), std::make_unique<SharedFallbackTranscriber>(std::move(fallback)), clock_);
    wire(made);
    // The fallback reports for the tracks that fell back to it, while its cloud transcriber is the live one.
    QPointer<LiveMeeting> self(this);
    // The handler is stored in the fallback, which the cloud transcriber owns through the wrapper.
    // A shared pointer here would close a cycle and neither would be freed.
    std::weak_ptr<transcription::MuseTranscriber> weak = made;
    fallbackReports->setOnStats([self, weak](const transcription::SttStats& stats) {
        onMainThread(self, [weak, stats](LiveMeeting& s) {
            const std::shared_ptr<transcription::MuseTranscriber> t = weak.lock();
            if (!t || s.transcriber().get() != static_cast<transcription::Transcriber*>(t.get())) return;
            s.fallbackStatsArrived(stats);
        });
    });
    return made;
}

// Sets all five callbacks through one filter, `current`. They are stored on the transcriber
// itself, so they hold it weakly; a shared pointer would keep it alive forever.
void LiveMeeting::wire(const std::shared_ptr<transcription::MuseTranscriber>& transcriber) {
    QPointer<LiveMeeting> self(this);
    std::weak_ptr<transcription::MuseTranscriber> weak = transcriber;
    // Runs `fn` on the main thread only while this very transcriber is the live one.
    auto current = [self, weak](auto fn) {
        // The check is part of the queued work, so it is made at delivery, not at sending. If
        // transcriber A queues an update and B becomes the live one before it runs, A's update is
        // dropped.
        onMainThread(self, [weak, fn = std::move(fn)](LiveMeeting& s) {
            const std::shared_ptr<transcription::MuseTranscriber> t = weak.lock();
            if (!t || s.transcriber().get() != static_cast<transcription::Transcriber*>(t.get())) return;
            fn(s);
        });
    };
    // The note is marked when a stream really opens, not when the cloud engine is chosen, so a
    // recording whose stream never opened stays unmarked.
    transcriber->onStreamOpen = [current] {
        current([](LiveMeeting& s) {
            s.updateActiveSession([](sessions::Session& session) { session.transcribedInCloud = true; });
        });
    };
    transcriber->onFallback = [current](Track track) {
        current([track](LiveMeeting& s) { s.museTrackFellBack(track); });
    };
    transcriber->onStats = [current](const transcription::SttStats& stats) {
        current([stats](LiveMeeting& s) { s.cloudStatsArrived(stats); });
    };
    transcriber->onHypothesis = [current](Track track, const QString& text) {
        current([track, text](LiveMeeting& s) { s.updateHypothesis(track, text); });
    };
    transcriber->onDiagnostic = [current](const QString& text) {
        current([text](LiveMeeting& s) { s.appendDiagnostic(text); });
    };
}

// Cloud and fallback stats are stored apart and merged on display, so a report from one never
// overwrites the other's numbers.
void LiveMeeting::cloudStatsArrived(const transcription::SttStats& stats) {
    cloudStats_ = stats;
    showTranscriptionStats();
}

void LiveMeeting::fallbackStatsArrived(const transcription::SttStats& stats) {
    fallbackStats_ = stats;
    showTranscriptionStats();
}

// Starts from the cloud's stats and swaps in single tracks. If only `them` fell back, `them` comes
// from the fallback, and `you` and everything else from the cloud.
void LiveMeeting::showTranscriptionStats() {
    transcription::SttStats shown = cloudStats_;
    if (liveFallbackTracks_.contains(Track::you)) shown.you = fallbackStats_.you;
    if (liveFallbackTracks_.contains(Track::them)) shown.them = fallbackStats_.them;
    setSttStats(std::move(shown));
}

void LiveMeeting::museTrackFellBack(Track track) {
    // A repeated report for a track ends here, so it cannot start live diarization a second time.
    if (liveTranscriptionEngine_ != TranscriptionEngine::muse || liveFallbackTracks_.contains(track)) return;
    TrackSet tracks = liveFallbackTracks_;
    tracks.insert(track);
    setLiveFallbackTracks(std::move(tracks));
    // Must follow the setter above, since the merge reads liveFallbackTracks_ to pick the source
    // of each track.
    showTranscriptionStats();
    if (track == Track::them && activeSession_ && deps_.startLiveDiarization)
        deps_.startLiveDiarization(activeSession_->id);
}

void LiveMeeting::updateHypothesis(Track track, const QString& text) {
    const auto previous = liveHypotheses_.find(track);
    // Read before setLiveHypotheses replaces the map, after which `previous` must not be used.
    const bool wasEmpty = previous == liveHypotheses_.end() || previous->second.isEmpty();
    TrackTexts hypotheses = liveHypotheses_;
    hypotheses[track] = text;
    setLiveHypotheses(std::move(hypotheses));
    TrackTimes starts = liveHypothesisStarts_;
    if (!text.isEmpty()) {
        // Only the step from empty to text sets a start. Text first seen at 12.0 s records 12.0,
        // longer text at 12.8 s leaves it, and an empty text clears it, so the next words get a
        // new start.
        if (wasEmpty) starts[track] = elapsedInActiveSession();
    } else {
        // Only the start is erased. The track keeps an empty string in the hypotheses, so readers
        // have to test the text, not whether an entry exists.
        starts.erase(track);
    }
    setLiveHypothesisStarts(std::move(starts));
}

}  // namespace app
