/*
 * Carries voices from a retained recording into the voice memory and back out as names for
 * speakers. The usual path is museVoiceSpans for positions in the file, embedVoices for one vector
 * per speaker number, then voiceEmbeddingsArrived, which files the vectors as pending, learns the
 * confirmed names and ends in matchVoices. Matching works from the pending clusters, so they have
 * to be recorded first. Both places that learn a voice get its key from voiceLearningKey.
 * Recording, learning and matching need a store and the switch on; forgetAllVoices needs only the
 * store.
 */
#include "app/Voices.h"

#include "app/AppStateCallbacks.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/NoteUpdates.h"
#include "core/DescribedError.h"
#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"
#include "speakers/PCMFileVoiceAudio.h"
#include "speakers/VoiceEmbedder.h"
#include "speakers/VoiceEmbeddingModel.h"
#include "speakers/VoiceMatcher.h"
#include "speakers/VoiceMemoryStore.h"

#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace app {

using speakers::Span;
using Attribution = sessions::SpeakerAttribution;

// What one embedding run on the pool gives back.
struct Voices::EmbeddingOutcome {
    // A failed run sets only `failure`; a stopped one sets neither, which is how the awaiting side
    // tells the two apart.
    std::optional<Embeddings> voices;
    std::optional<QString> failure;  // the description; none when it was stopped
};

// Static and handed all it uses, so it touches no member from the pool thread. Exceptions become
// values here.
Voices::EmbeddingOutcome Voices::embedOnPool(const std::shared_ptr<speakers::VoiceEmbeddingModel>& model,
                                             const QString& file, const std::vector<Span>& spans,
                                             std::stop_token stop) {
    try {
        return {speakers::VoiceEmbedder(model).clusterEmbeddings(speakers::PCMFileVoiceAudio(file), spans, stop), {}};
    } catch (const speakers::VoiceEmbeddingCancelled&) {
        // Caught ahead of the catch-all, or a stop would come back as a failure and be logged as
        // one.
        return {};
    } catch (...) {
        return {std::nullopt, core::describe(std::current_exception())};
    }
}

namespace {

// Runs the voice model's load on its own; holds only the provider, never the
// part, and ignores the result and any failure.
QCoro::Task<> loadVoiceModelDetached(std::shared_ptr<speakers::VoiceEmbeddingModelProvider> provider) {
    try {
        co_await provider->load();
    } catch (...) {}
}

void logEmbeddingFailure(const QString& description) {
    core::Log::voice().error(QStringLiteral("voice embedding failed: ") + description);
}

// A time of the session clock (seconds) as a position in the retained file,
// through the anchors the file's stretches of audio start at. A time in a gap
// of the recording maps to the end of the audio before the gap.
double filePositionOf(double time, const std::vector<capture::TrackTimeline::Anchor>& anchors) {
    if (anchors.empty()) return time;
    // Searches backwards for the last anchor at or before the time, which relies on anchors being
    // in ascending order. With anchors at time 0, position 0 and time 10, position 4, time 12
    // gives 12 - 10 + 4 = 6, while time 7 would give 7 and is held at 4, where the next stretch
    // begins.
    for (std::size_t i = anchors.size(); i-- > 0;) {
        if (anchors[i].time > time) continue;
        const double position = time - anchors[i].time + anchors[i].position;
        if (i + 1 < anchors.size() && position > anchors[i + 1].position) return anchors[i + 1].position;
        return position;
    }
    // A time before the first anchor counts back from it and can go negative: time 3 with a first
    // anchor at time 5, position 0 gives -2. museVoiceSpans relies on the sign.
    return anchors.front().position + (time - anchors.front().time);
}

}  // namespace

// Reads the switch past the setter, so construction neither signals a change nor loads the model.
Voices::Voices(Services services)
    : services_(std::move(services)),
      voiceMemoryEnabled_(services_.settings.get(core::setting::voiceMemoryEnabled)) {}

// Tokens handed out by quitToken share the stop state, so they still report the stop after this
// object is gone.
Voices::~Voices() { quitting_.request_stop(); }

void Voices::setVoiceMemoryEnabled(bool on) {
    // Kept before the assignment overwrites the member, since only a change from off to on loads
    // the model.
    const bool wasOn = voiceMemoryEnabled_;
    if (!assignProperty(this, voiceMemoryEnabled_, on, &Voices::voiceMemoryEnabledChanged)) return;
    services_.settings.set(core::setting::voiceMemoryEnabled, on);
    // Detached: the load finishes on its own and keeps only the provider alive.
    if (!wasOn && on && services_.model) loadVoiceModelDetached(services_.model);
}

// ---- embedding

QCoro::Task<std::optional<Voices::Embeddings>>
Voices::embedVoices(QString file, std::vector<Span> spans,
                    std::shared_ptr<speakers::VoiceEmbeddingModelProvider> provider, std::stop_token stop) {
    // The number -1 marks a span without a speaker. An empty list passes this test too, so neither
    // case starts a model load.
    if (!provider || std::none_of(spans.begin(), spans.end(), [](const Span& s) { return s.speakerId != -1; }))
        co_return std::nullopt;
    std::shared_ptr<speakers::VoiceEmbeddingModel> model;
    QString loadFailure;
    try {
        QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> loading = provider->load();
        std::shared_ptr<speakers::VoiceEmbeddingModel> loaded = co_await std::move(loading);
        model = std::move(loaded);
    } catch (...) {
        loadFailure = core::describe(std::current_exception());
    }
    // A provider can also return null without throwing; the description is then empty and "no
    // model" is logged instead.
    if (!model) {
        logEmbeddingFailure(loadFailure.isEmpty() ? QStringLiteral("no model") : loadFailure);
        co_return std::nullopt;
    }

    // On a pool thread: quitting waits for it, so the stop token ends it early.
    QFuture<EmbeddingOutcome> running = core::onThreadPool(
        [model, file, spans = std::move(spans), stop] { return embedOnPool(model, file, spans, stop); });
    // The task holds its own copies of the model pointer, file name, spans and stop token, so it
    // needs nothing from this coroutine while it runs.
    EmbeddingOutcome outcome = co_await running;
    if (outcome.failure) logEmbeddingFailure(*outcome.failure);
    if (!outcome.voices) co_return std::nullopt;
    core::Log::voice().emit(QStringLiteral("embedded %1 voice(s)").arg(outcome.voices->size()));
    co_return std::move(outcome.voices);
}

std::vector<Span> Voices::museVoiceSpans(const sessions::Session& session, const capture::TrackTimeline& timeline) {
    std::vector<Span> spans;
    for (const sessions::Session::Segment& segment : session.segments) {
        if (segment.track != sessions::Session::Track::them || !segment.speakerId || *segment.speakerId == -1 ||
            segment.startMs >= segment.endMs)
            continue;
        // The end is mapped first because a negative end rules out the whole line, while a
        // negative start is only cut to 0. With a first anchor at time 5, position 0, a line from
        // 4000 to 7000 ms becomes the span 0 to 2000 ms.
        const double end = filePositionOf(static_cast<double>(segment.endMs) / 1000.0, timeline.anchors);
        if (end < 0) continue;  // wholly before the retained audio
        const double start =
            std::max(0.0, filePositionOf(static_cast<double>(segment.startMs) / 1000.0, timeline.anchors));
        // A line wholly inside a gap has both its ends mapped to the same position, which leaves
        // nothing to embed.
        if (start >= end) continue;
        // Halves away from zero.
        spans.push_back(Span{std::llround(start * 1000.0), std::llround(end * 1000.0), *segment.speakerId});
    }
    return spans;
}

std::vector<Span> Voices::museVoiceSpans(const QString& sessionID, const capture::TrackTimeline& timeline) const {
    // An unknown note gives an empty list, for which embedVoices returns none.
    const SessionSnapshot note = services_.notes.wholeSession(sessionID);
    return note ? museVoiceSpans(*note, timeline) : std::vector<Span>{};
}

// ---- recording, learning and matching

void Voices::voiceEmbeddingsArrived(const Embeddings& embeddings, const QString& sessionID,
                                    std::optional<std::int64_t> epoch) {
    // The vectors may be out of date by the time they get here, so all the checks come before the
    // first write to the store. Without an epoch the test for a forgotten memory is skipped.
    speakers::VoiceMemoryStore* store = memory();
    if (!store || !voiceMemoryEnabled_ || embeddings.empty()) return;
    // Forgotten since the work started.
    if (epoch && *epoch != store->epoch()) return;
    const SessionSnapshot& live = services_.live.activeSession();
    if (live && live->id == sessionID) return;  // recorded again meanwhile
    if (store->isRetired(sessionID)) return;
    const sessions::Session* note = services_.library.session(sessionID).get();
    if (!note) return;
    // Must precede the loop and the matching: voiceLearningKey and matchVoices both read the
    // vectors back from the pending clusters.
    store->recordPending(sessionID, embeddings);
    // Copied: learning a key may re-file a person, nothing here changes the note.
    const std::vector<Attribution> attributions = note->speakerAttributions;
    for (const Attribution& a : attributions) {
        if (a.state != Attribution::State::confirmed || a.name.isEmpty()) continue;
        const QString key = voiceLearningKey(a, sessionID);
        if (!store->isRetired(sessionID)) store->learn(sessionID, a.speakerId, key, a.name);
    }
    // Last, so that the matcher sees the store with the names just learned.
    matchVoices(sessionID);
}

void Voices::matchVoices(const QString& sessionID) {
    speakers::VoiceMemoryStore* store = memory();
    if (!store || !voiceMemoryEnabled_) return;
    const speakers::VoiceMemoryStore::Clusters pending = store->pending(sessionID);
    // The proposals read the lines.
    const SessionSnapshot whole = pending.empty() ? nullptr : services_.notes.wholeSession(sessionID);
    // A plain pointer into the snapshot; `whole` has to stay in scope as long as it is used.
    const sessions::Session* note = whole.get();
    if (pending.empty() || !note) return;
    // Worked out on the note as it is, so a note nobody is proposed for is not copied.
    const std::vector<Attribution> proposals = speakers::VoiceMatcher::proposals(*note, pending, *store);
    if (proposals.empty()) return;
    // The lambda refers to the local proposals, so it must not be kept beyond this call.
    services_.notes.updateStoredSessionIfChanged(
        sessionID, [&](sessions::Session& s) { return speakers::VoiceMatcher::apply(proposals, s); });
}

// Needs a non-null memory(), which both callers check. It can also change the store: when the
// matcher names a person to adopt, that happens before the key is returned, so learning under the
// key comes afterwards. A speaker without a pending cluster is looked up with no voice.
QString Voices::voiceLearningKey(const Attribution& confirmed, const QString& sessionID) {
    speakers::VoiceMemoryStore& store = *memory();
    std::optional<speakers::VoiceVector> voice;
    const speakers::VoiceMemoryStore::Clusters pending = store.pending(sessionID);
    if (auto it = pending.find(confirmed.speakerId); it != pending.end()) voice = it->second;
    const speakers::VoiceMatcher::LearningKey key =
        speakers::VoiceMatcher::learningKey(confirmed, voice, store.people());
    if (key.adopt) store.adopt(*key.adopt, key.key);
    return key.key;
}

void Voices::learnVoice(const QString& sessionID, std::int64_t speakerId) {
    speakers::VoiceMemoryStore* store = memory();
    if (!store || !voiceMemoryEnabled_) return;
    const sessions::Session* note = services_.notes.findSession(sessionID).get();
    if (!note) {
        store->unlearn(sessionID, speakerId);
        return;
    }
    // A confirmed attribution with an empty name counts as unconfirmed, so clearing a name
    // unlearns the voice.
    const auto confirmed =
        std::find_if(note->speakerAttributions.begin(), note->speakerAttributions.end(), [&](const Attribution& a) {
            return a.speakerId == speakerId && a.state == Attribution::State::confirmed && !a.name.isEmpty();
        });
    if (confirmed == note->speakerAttributions.end()) {
        store->unlearn(sessionID, speakerId);
        return;
    }
    const Attribution attribution = *confirmed;
    const QString key = voiceLearningKey(attribution, sessionID);
    // Asked after the key is worked out, so for a retired note an adoption still takes place and
    // only the learning is skipped.
    if (!store->isRetired(sessionID)) store->learn(sessionID, speakerId, key, attribution.name);
}

// Does not look at the switch, so the memory can be emptied while it is off. None means either
// success or no store at all.
std::optional<QString> Voices::forgetAllVoices() {
    speakers::VoiceMemoryStore* store = memory();
    if (!store) return std::nullopt;
    if (const std::optional<QString> reason = store->deleteAll())
        return speakers::VoiceMemoryStore::forgetFailureMessage(*reason);
    core::Log::voice().emit(QStringLiteral("voice memory deleted"));
    return std::nullopt;
}

}  // namespace app

#include "moc_Voices.cpp"  // meta-object code, compiled with this file
