#include "transcription/MuseTranscriber.h"

#include "capture/AudioLevel.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/SpanMath.h"
#include "transcription/MuseAudioSlices.h"
#include "transcription/MuseHandover.h"
#include "transcription/MuseTurnAssembler.h"
#include "transcription/MuseWire.h"
#include "transcription/QtMuseSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <variant>

namespace transcription {

namespace {

using Segment = sessions::Session::Segment;
using Track = sessions::Session::Track;

constexpr double kMuseStatsInterval = 0.5;  // seconds between statistics caused by audio alone
constexpr int kUnreadableFramePrefix = 120;
constexpr int kPolicyViolation = 1008;           // a refusal: not worth retrying
constexpr double kKeptBeyondResendSeconds = 10;  // far-end audio kept beyond the longest resend
constexpr double kSpanMarginSeconds = 60;        // speaker spans kept beyond the longest seam

QString label(Track track) { return track == Track::you ? QStringLiteral("You") : QStringLiteral("Them"); }

// Seconds from the options, printed as whole numbers.
QString museWholeSeconds(double seconds) { return QString::number(qint64(seconds)); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Clang before 17 does not deduce an aggregate's arguments from its initialisers.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The stream millisecond a turn event carries.
std::optional<std::int64_t> turnEventMs(const Muse::Event& event) {
    return std::visit(Overloaded{
                          [](const Muse::Transcript& e) -> std::optional<std::int64_t> { return e.audioMs; },
                          [](const Muse::SpeechStart& e) -> std::optional<std::int64_t> { return e.audioMs; },
                          [](const Muse::SpeechEnd& e) -> std::optional<std::int64_t> { return e.audioMs; },
                          [](const Muse::SpeechComplete& e) -> std::optional<std::int64_t> { return e.audioMs; },
                          [](const Muse::Speaker& e) -> std::optional<std::int64_t> { return e.audioMs; },
                          [](const auto&) -> std::optional<std::int64_t> { return std::nullopt; },
                      },
                      event);
}

}  // namespace

// One websocket session of a track.
struct MuseTranscriber::Connection {
    Connection(Track t, std::shared_ptr<MuseSocket> s) : track(t), socket(std::move(s)), assembler(t) {}

    Track track;
    std::shared_ptr<MuseSocket> socket;
    std::optional<core::Date> ackedAt;
    bool endRequested = false;
    bool endSent = false;
    bool closed = false;
    std::deque<QByteArray> pending;  // frames held until the acknowledgement
    qint64 pendingBytes = 0;
    Muse::Framer framer;
    capture::TrackTimeline timeline;  // stream position to session time
    MuseTurnAssembler assembler;
    std::optional<std::int64_t> lastAudioMs;  // the furthest stream millisecond the service reported
    std::optional<QString> serverError;
    QMap<QString, std::int64_t> letters;  // speaker letters in force on this connection
    // When set, segments starting at or after it are no longer delivered (a
    // newer connection took over from this session millisecond on).
    std::optional<std::int64_t> deliverBeforeMs;
    std::shared_ptr<Handover> handover;  // when this connection took over from another

    bool undecided() const { return handover && !handover->decided; }
};

struct MuseTranscriber::State {
    struct TrackState {
        std::shared_ptr<Connection> current;
        int consecutiveFailures = 0;
        bool onFallback = false;  // every later chunk goes to the fallback engine
        std::int64_t nextSpeakerId = 0;
        QMap<QString, std::int64_t> carryLetters;  // letters of the last current connection that closed
        std::vector<SpeakerSpan> recentSpans;      // delivered far-end speech with a speaker number
        museaudio::RecentAudio recentAudio;        // the latest audio, for re-hearing and the fallback
        std::optional<std::int64_t> coveredMs;     // the furthest session millisecond the service reported
    };

    State(const MuseTranscriber& o, Options opts, std::unique_ptr<Transcriber> fb, core::Clock& c, MuseSocketFactory f)
        : owner(o),
          options(std::move(opts)),
          fallback(std::move(fb)),
          clock(c),
          makeSocket(std::move(f)) {}

    const MuseTranscriber& owner;  // for its callbacks; never touched after shutDown
    const Options options;
    std::unique_ptr<Transcriber> fallback;
    core::Clock& clock;
    MuseSocketFactory makeSocket;
    std::weak_ptr<core::SerialQueue> queue;
    std::weak_ptr<State> self;

    // `drained`: connections opened and not yet closed or abandoned.
    std::mutex drainMutex;
    std::condition_variable drainChanged;
    int openConnections = 0;

    // Everything below is touched only on the queue.
    bool shutDown = false;
    std::map<Track, TrackState> tracks;
    std::vector<std::shared_ptr<Connection>> retiring;  // replaced by a rotation and still open
    SegmentCallback onSegment;
    bool finished = false;
    bool announcedOpen = false;
    SttStats stats;
    std::optional<core::Date> lastStatsPublishAt;

    // ---- messages and statistics ----------------------------------------

    void message(const QString& text, bool diagnostic = true) {
        core::Log::stt().emit(text);
        if (diagnostic && owner.onDiagnostic) owner.onDiagnostic(text);
    }
    // A failure the user is told of (the note's diagnostics): an error line.
    void failure(const QString& text) {
        core::Log::stt().error(text);
        if (owner.onDiagnostic) owner.onDiagnostic(text);
    }

    SttTrackStats& statsOf(Track track) { return track == Track::you ? stats.you : stats.them; }

    void publishStats() {
        lastStatsPublishAt = clock.now();
        if (owner.onStats) owner.onStats(stats);
    }

    void noteAudio(const capture::AudioChunk& chunk) {
        SttTrackStats& s = statsOf(chunk.track);
        s.chunksReceived += 1;
        s.audioSeconds += museaudio::seconds(chunk.pcm);
        const core::Date now = clock.now();
        s.lastChunkAt = now;
        s.level = 0.8f * s.level + 0.2f * capture::AudioLevel::normalizedRMS(chunk.pcm);
        if (!lastStatsPublishAt || now.secondsSince(*lastStatsPublishAt) >= kMuseStatsInterval) publishStats();
    }

    void noteResult(Track track, int confirmed) {
        SttTrackStats& s = statsOf(track);
        s.resultsReceived += 1;
        s.segmentsConfirmed += confirmed;
        const core::Date now = clock.now();
        if (s.lastResultAt) s.lastResultGapSeconds = now.secondsSince(*s.lastResultAt);
        s.lastResultAt = now;
        publishStats();
    }

    void setStreamState(Track track, SttStreamState state) {
        statsOf(track).streamState = state;
        publishStats();
    }

    // ---- drained --------------------------------------------------------

    void enterDrained() {
        std::lock_guard lock(drainMutex);
        ++openConnections;
    }

    void leaveDrained() {
        {
            std::lock_guard lock(drainMutex);
            --openConnections;
        }
        drainChanged.notify_all();
    }

    // ---- chunks ---------------------------------------------------------

    TrackState* trackState(Track track) {
        const auto it = tracks.find(track);
        return it != tracks.end() ? &it->second : nullptr;
    }

    bool isCurrent(const Connection& conn) const {
        const auto it = tracks.find(conn.track);
        return it != tracks.end() && it->second.current.get() == &conn;
    }

    void handle(const capture::AudioChunk& chunk, SegmentCallback callback) {
        if (finished) return;
        onSegment = std::move(callback);
        noteAudio(chunk);
        if (const TrackState* state = trackState(chunk.track); state && state->onFallback) {
            if (fallback) fallback->accept(chunk, onSegment);
            return;
        }
        std::shared_ptr<Connection> conn = tracks.count(chunk.track) ? tracks[chunk.track].current : nullptr;
        if (!conn) conn = open(chunk.track);
        if (conn->ackedAt && clock.now().secondsSince(*conn->ackedAt) >= options.rotateAfter && !conn->undecided())
            conn = rotate(chunk.track, conn, chunk.timestamp);
        remember(chunk);
        append(chunk, *conn);
        if (conn->handover && conn->handover->feeding) {
            append(chunk, *conn->handover->feeding);
            endOverlapIfDue(*conn->handover, chunk.timestamp + museaudio::seconds(chunk.pcm));
        }
    }

    std::shared_ptr<Connection> open(Track track) {
        auto conn = std::make_shared<Connection>(track, makeSocket());
        TrackState& state = tracks[track];
        conn->letters = state.current ? state.current->letters : state.carryLetters;
        state.current = conn;

        // Callbacks arrive on the socket's thread; they hold this state and the
        // connection weakly and come back onto the queue.
        std::weak_ptr<core::SerialQueue> weakQueue = queue;
        std::weak_ptr<State> weakSelf = self;
        std::weak_ptr<Connection> weakConn = conn;
        auto enqueue = [weakQueue, weakSelf, weakConn](std::function<void(State&, Connection&)> job) {
            const auto q = weakQueue.lock();
            if (!q) return;
            q->async([weakSelf, weakConn, job = std::move(job)] {
                const auto s = weakSelf.lock();
                const auto c = weakConn.lock();
                if (s && c && !s->shutDown) job(*s, *c);
            });
        };
        conn->socket->onText = [enqueue](const QString& text) {
            enqueue([text](State& s, Connection& c) { s.received(text, c); });
        };
        conn->socket->onClose = [enqueue](std::optional<int> code, std::optional<QString> reason) {
            enqueue([code, reason](State& s, Connection& c) { s.closed(c, code, reason); });
        };
        enterDrained();
        conn->socket->open();
        const Muse::Mode mode = track == Track::them ? Muse::Mode::diarization : Muse::Mode::endpointing;
        conn->socket->sendText(
            Muse::handshakeJSON(options.endpoint.handshakeToken, mode, options.keywords, options.languageBias));
        setStreamState(track, SttStreamState::opening);
        message(QStringLiteral("Muse %1: connecting").arg(label(track)));
        return conn;
    }

    void append(const capture::AudioChunk& chunk, Connection& conn) {
        conn.timeline.note(chunk.timestamp, museaudio::seconds(chunk.pcm));
        const QList<QByteArray> frames = conn.framer.append(chunk.pcm);
        if (conn.ackedAt) {
            for (const QByteArray& frame : frames) conn.socket->sendData(frame);
            return;
        }
        for (const QByteArray& frame : frames) {
            conn.pending.push_back(frame);
            conn.pendingBytes += frame.size();
        }
        const auto limit = qint64(options.maxPendingSeconds * museaudio::kBytesPerSecond);
        qint64 dropped = 0;
        while (conn.pendingBytes > limit && !conn.pending.empty()) {
            conn.pendingBytes -= conn.pending.front().size();
            dropped += conn.pending.front().size();
            conn.pending.pop_front();
        }
        // Stream positions must keep matching the audio the service will receive.
        if (dropped > 0) conn.timeline.dropFromFront(double(dropped) / museaudio::kBytesPerSecond);
    }

    // ---- events -----------------------------------------------------------

    void received(const QString& text, Connection& conn) {
        if (conn.closed) return;
        const std::optional<Muse::Event> event = Muse::decode(text);
        if (!event) {
            message(QStringLiteral("Muse %1: unreadable frame %2")
                        .arg(label(conn.track), text.left(kUnreadableFramePrefix)),
                    false);
            return;
        }
        std::visit(
            Overloaded{
                [&](const Muse::HandshakeAck& ack) { acknowledged(conn, ack.sessionId); },
                [&](const Muse::AudioProgress& progress) {
                    conn.lastAudioMs = progress.audioMs;
                    noteCovered(conn);
                    decideIfReady(conn);
                },
                [&](const Muse::Error& error) {
                    conn.serverError = error.code ? *error.code + QStringLiteral(": ") + error.message : error.message;
                    failure(error.code
                                ? QStringLiteral("Muse %1: server error %2: %3")
                                      .arg(label(conn.track), *error.code, error.message)
                                : QStringLiteral("Muse %1: server error: %2").arg(label(conn.track), error.message));
                },
                [&](const Muse::Unknown&) {},
                [&](const auto&) { turnEvent(*event, conn); },
            },
            *event);
    }

    void acknowledged(Connection& conn, const QString& sessionId) {
        if (conn.ackedAt) return;
        conn.ackedAt = clock.now();
        for (const QByteArray& frame : conn.pending) conn.socket->sendData(frame);
        conn.pending.clear();
        conn.pendingBytes = 0;
        if (isCurrent(conn)) setStreamState(conn.track, SttStreamState::live);
        message(QStringLiteral("Muse %1: stream open (session %2)").arg(label(conn.track), sessionId));
        if (!announcedOpen) {
            announcedOpen = true;
            if (owner.onStreamOpen) owner.onStreamOpen();
        }
        if (conn.endRequested) sendEnd(conn);
    }

    // The track has been dealt with up to what this connection last reported.
    void noteCovered(const Connection& conn) {
        if (!conn.lastAudioMs) return;
        const std::int64_t reached = MuseTurnAssembler::sessionMs(*conn.lastAudioMs, conn.timeline);
        std::optional<std::int64_t>& covered = tracks[conn.track].coveredMs;
        covered = std::max(covered.value_or(reached), reached);
    }

    void turnEvent(const Muse::Event& event, Connection& conn) {
        const std::int64_t ms = turnEventMs(event).value_or(0);
        conn.lastAudioMs = std::max(conn.lastAudioMs.value_or(0), ms);
        noteCovered(conn);
        MuseSpeakerMap map = speakerMap(conn);
        const MuseTurnAssembler::Output output = conn.assembler.handle(event, conn.timeline, map);
        store(map, conn);
        const int delivered = route(output.segments, conn);
        if (std::holds_alternative<Muse::Transcript>(event)) tracks[conn.track].consecutiveFailures = 0;
        if (delivered >= 1) noteResult(conn.track, output.confirmed);
        decideIfReady(conn);
    }

    // While a handover is undecided, the new connection numbers its speakers provisionally.
    MuseSpeakerMap speakerMap(const Connection& conn) const {
        if (conn.undecided()) return conn.handover->provisional;
        const auto it = tracks.find(conn.track);
        return MuseSpeakerMap{conn.letters, it != tracks.end() ? it->second.nextSpeakerId : 0};
    }

    void store(const MuseSpeakerMap& map, Connection& conn) {
        if (conn.undecided()) {
            conn.handover->provisional = map;
            return;
        }
        conn.letters = map.letters;
        tracks[conn.track].nextSpeakerId = map.nextId;
    }

    int route(const std::vector<Segment>& segments, const Connection& conn) {
        int delivered = 0;
        for (const Segment& segment : segments) {
            if (conn.deliverBeforeMs && segment.startMs >= *conn.deliverBeforeMs) continue;
            if (conn.undecided()) {
                conn.handover->withheld.insert_or_assign(segment.startMs, segment);
                continue;
            }
            if (conn.handover && conn.handover->cutoffMs &&
                Handover::repeatsOldSpeech(segment, *conn.handover->cutoffMs))
                continue;
            deliver(segment);
            ++delivered;
        }
        return delivered;
    }

    void deliver(const Segment& segment) {
        if (onSegment) onSegment(segment);
        if (segment.track == Track::them && segment.speakerId) rememberSpan(segment, *segment.speakerId);
    }

    void flushOpenTurns(Connection& conn) {
        if (!conn.assembler.hasOpenTurns()) return;
        MuseSpeakerMap map = speakerMap(conn);
        const std::vector<Segment> segments = conn.assembler.flush(conn.timeline, map, conn.lastAudioMs);
        store(map, conn);
        route(segments, conn);
        if (isCurrent(conn) && owner.onHypothesis) owner.onHypothesis(conn.track, QString());
    }

    void sendEnd(Connection& conn) {
        if (conn.endSent || conn.closed) return;
        if (const auto rest = conn.framer.flush()) conn.socket->sendData(*rest);
        conn.socket->sendText(QString::fromLatin1(Muse::kEndStreamMessage));
        conn.endSent = true;
    }

    // ---- rotation and speaker handover ---------------------------------------

    std::shared_ptr<Connection> rotate(Track track, const std::shared_ptr<Connection>& old, double at) {
        retiring.push_back(old);
        if (track == Track::you) {
            sendEnd(*old);
            message(QStringLiteral("Muse You: starting a fresh session before the 60-minute limit"));
            return open(Track::you);
        }
        std::shared_ptr<Connection> fresh = open(Track::them);
        fresh->handover =
            std::make_shared<Handover>(QStringLiteral("rotation"), core::spanmath::roundedToInt64(at * 1000.0));
        fresh->handover->source = old;
        fresh->handover->feeding = old;
        message(QStringLiteral("Muse Them: starting a fresh session before the 60-minute limit; the old one listens "
                               "for another %1 s or so, so speakers can be matched across")
                    .arg(museWholeSeconds(options.rotationOverlap)));
        return fresh;
    }

    // `at`: the session time the audio fed so far reaches.
    void endOverlapIfDue(Handover& h, double at) {
        if (!h.feeding) return;
        const double elapsed = at - double(h.overlapStartMs) / 1000.0;
        const bool openTurn = h.feeding->assembler.hasOpenTurns();
        if (elapsed >= options.rotationOverlap && !openTurn) {
            endOverlap(h);
        } else if (elapsed >= options.maxRotationOverlap) {
            endOverlap(h);
            if (openTurn)
                message(QStringLiteral("Muse them: nobody paused within %1 s of the rotation; handing over mid-turn")
                            .arg(museWholeSeconds(options.maxRotationOverlap)));
        }
    }

    void endOverlap(Handover& h) {
        const std::shared_ptr<Connection> old = std::move(h.feeding);
        if (!old) return;
        const std::int64_t cutoff = coveredMs(*old).value_or(h.overlapStartMs);
        h.cutoffMs = cutoff;
        old->deliverBeforeMs = cutoff;
        sendEnd(*old);
    }

    // The session millisecond up to which the service has dealt with this connection's audio.
    static std::optional<std::int64_t> coveredMs(const Connection& conn) {
        std::optional<std::int64_t> covered;
        if (conn.lastAudioMs) covered = MuseTurnAssembler::sessionMs(*conn.lastAudioMs, conn.timeline);
        if (conn.handover && conn.handover->cutoffMs)
            covered = std::max(covered.value_or(*conn.handover->cutoffMs), *conn.handover->cutoffMs);
        return covered;
    }

    void rememberSpan(const Segment& segment, std::int64_t id) {
        const std::int64_t keepMs = core::spanmath::roundedToInt64(
            (options.maxRotationOverlap + options.maxResend + kSpanMarginSeconds) * 1000.0);
        transcription::rememberSpan(tracks[segment.track].recentSpans, {segment.startMs, segment.endMs, id}, keepMs);
    }

    void decideIfReady(Connection& fresh) {
        const Handover* h = fresh.handover.get();
        if (!h || h->decided || !h->cutoffMs || !fresh.lastAudioMs) return;
        const std::int64_t progress = MuseTurnAssembler::sessionMs(*fresh.lastAudioMs, fresh.timeline);
        if (progress < *h->cutoffMs) return;
        const std::int64_t graceMs = core::spanmath::roundedToInt64(options.handoverGrace * 1000.0);
        if (h->source && !h->source->closed && progress < core::spanmath::addSaturating(*h->cutoffMs, graceMs)) return;
        decide(fresh);
    }

    void decide(Connection& fresh) {
        const std::shared_ptr<Handover> h = fresh.handover;
        if (!h || h->decided) return;
        h->decided = true;
        TrackState* state = trackState(fresh.track);
        const QMap<QString, std::int64_t> sourceLetters =
            h->source ? h->source->letters : QMap<QString, std::int64_t>();
        h->source.reset();
        const Handover::Numbering numbering = h->numbering(state ? state->recentSpans : std::vector<SpeakerSpan>(),
                                                           sourceLetters, state ? state->nextSpeakerId : 0);
        fresh.letters = numbering.letters;
        tracks[fresh.track].nextSpeakerId = numbering.nextSpeakerId;

        const int letters = int(h->provisional.letters.size());
        if (numbering.matches > 0)
            message(QStringLiteral("Muse %1: matched %2 of %3 speaker%4 across the %5 by their shared speech")
                        .arg(label(fresh.track))
                        .arg(numbering.matches)
                        .arg(letters)
                        .arg(letters == 1 ? QString() : QStringLiteral("s"), h->kind));
        else
            message(QStringLiteral("Muse %1: no speech both sessions labelled at the %2; speaker letters carried "
                                   "over as they were (speaker numbers may not match)")
                        .arg(label(fresh.track), h->kind));

        const std::vector<Segment> released = h->release(numbering.final);
        for (const Segment& segment : released) deliver(segment);
        if (!released.empty()) noteResult(fresh.track, 0);
    }

    // ---- the end of a connection -------------------------------------------

    void closed(Connection& conn, std::optional<int> code, const std::optional<QString>& reason) {
        if (conn.closed) return;
        conn.closed = true;
        flushOpenTurns(conn);
        TrackState& state = tracks[conn.track];
        if (state.current && state.current->handover && state.current->handover->feeding.get() == &conn)
            endOverlap(*state.current->handover);
        if (const auto it =
                std::find_if(retiring.begin(), retiring.end(), [&](const auto& c) { return c.get() == &conn; });
            it != retiring.end()) {
            retiring.erase(it);  // the job that called us still holds conn
            if (state.current) decideIfReady(*state.current);
            leaveDrained();
            return;
        }
        if (conn.undecided()) {
            endOverlap(*conn.handover);
            decide(conn);
        }
        if (isCurrent(conn)) judgeClose(conn, code, reason);
        leaveDrained();
    }

    // The track's current connection closed: an end, a reconnect, a retry or the fallback.
    void judgeClose(Connection& conn, std::optional<int> code, const std::optional<QString>& reason) {
        const Track track = conn.track;
        TrackState& state = tracks[track];
        const std::shared_ptr<Connection> held = std::move(state.current);
        state.carryLetters = conn.letters;
        if (conn.endSent || finished) {
            setStreamState(track, SttStreamState::ended);
            return;
        }
        const museaudio::Chunks unsent = unsentAudio(conn);
        const QString why = reasonText(conn, code, reason);
        if (code == kPolicyViolation || (!conn.ackedAt && conn.serverError)) {
            fallBack(track, QStringLiteral("Muse refused the stream (%1)").arg(why), handoff(conn, unsent));
            return;
        }
        if (conn.ackedAt && clock.now().secondsSince(*conn.ackedAt) >= options.healthySeconds) {
            setStreamState(track, SttStreamState::restarting);
            message(QStringLiteral("Muse %1: stream closed (%2) — reconnecting").arg(label(track), why));
            reopen(track, held, unsent);
            return;
        }
        const int failures = ++state.consecutiveFailures;
        statsOf(track).restarts += 1;
        if (failures < options.maxConsecutiveFailures) {
            setStreamState(track, SttStreamState::restarting);
            // One substitution: the server's reason text may hold "%3" itself.
            failure(QStringLiteral("Muse %1: stream failed (%2) — retrying (%3/%4)")
                        .arg(label(track), why, QString::number(failures),
                             QString::number(options.maxConsecutiveFailures)));
            reopen(track, held, unsent);
        } else {
            fallBack(track, QStringLiteral("Muse failed %1 times in a row (%2)").arg(failures).arg(why),
                     handoff(conn, unsent));
        }
    }

    static QString reasonText(const Connection& conn, std::optional<int> code, const std::optional<QString>& reason) {
        if (conn.serverError) return *conn.serverError;
        QStringList parts;
        if (code) parts.append(QString::number(*code));
        if (reason) parts.append(*reason);
        return parts.join(QStringLiteral(": "));
    }

    // The audio the connection never sent: its pending frames and the framer's rest.
    static museaudio::Chunks unsentAudio(Connection& conn) {
        QByteArray bytes;
        for (const QByteArray& frame : conn.pending) bytes += frame;
        conn.pending.clear();
        conn.pendingBytes = 0;
        if (const auto rest = conn.framer.flush()) bytes += *rest;
        return museaudio::unsent(conn.track, bytes, conn.timeline);
    }

    // Enough for re-hearing, and for the fallback as much as a connection may hold unsent.
    void remember(const capture::AudioChunk& chunk) {
        if (TrackState* state = trackState(chunk.track))
            state->recentAudio.remember(
                chunk, std::max(options.maxResend + kKeptBeyondResendSeconds, options.maxPendingSeconds));
    }

    void reopen(Track track, const std::shared_ptr<Connection>& old, const museaudio::Chunks& resend) {
        if (track == Track::them) {
            if (const std::optional<std::int64_t> covered = coveredMs(*old)) {
                if (const auto audio = reconnectAudio(*covered, resend); audio && !audio->empty()) {
                    std::shared_ptr<Connection> fresh = open(Track::them);
                    fresh->handover = std::make_shared<Handover>(
                        QStringLiteral("reconnect"), core::spanmath::roundedToInt64(audio->front().timestamp * 1000.0));
                    fresh->handover->source = old;
                    fresh->handover->cutoffMs = covered;
                    double seconds = 0;
                    for (const capture::AudioChunk& chunk : *audio) {
                        append(chunk, *fresh);
                        seconds += museaudio::seconds(chunk.pcm);
                    }
                    message(QStringLiteral("Muse Them: the new session re-hears the last %1 s so speakers can be "
                                           "matched across")
                                .arg(core::spanmath::roundedToInt64(seconds)));
                    return;
                }
            }
            if (const TrackState* state = trackState(track); state && !state->recentSpans.empty())
                message(QStringLiteral("Muse Them: no recent labelled audio to re-hear; speaker letters carried over "
                                       "as they were (speaker numbers may not match)"));
        }
        if (resend.empty()) return;  // the track's next chunk opens a connection
        std::shared_ptr<Connection> fresh = open(track);
        for (const capture::AudioChunk& chunk : resend) append(chunk, *fresh);
    }

    // The far-end audio a reconnected connection re-hears: from `reconnectOverlap`
    // before the covered point, when the stretch holds labelled speech.
    std::optional<museaudio::Chunks> reconnectAudio(std::int64_t covered, const museaudio::Chunks& resend) {
        const TrackState* state = trackState(Track::them);
        if (!state || state->recentAudio.chunks.empty()) return std::nullopt;
        const auto& kept = state->recentAudio.chunks;
        const double first = kept.front().timestamp;
        const double lastEnd = kept.back().timestamp + museaudio::seconds(kept.back().pcm);
        const double start =
            std::max({first, double(covered) / 1000.0 - options.reconnectOverlap, lastEnd - options.maxResend});
        const std::int64_t startMs = core::spanmath::roundedToInt64(start * 1000.0);
        const bool labelled = std::any_of(state->recentSpans.begin(), state->recentSpans.end(),
                                          [&](const auto& s) { return s.endMs > startMs && s.startMs < covered; });
        if (!labelled) return std::nullopt;
        return recentAudio(Track::them, start, resend);
    }

    std::optional<museaudio::Chunks> recentAudio(Track track, double from, const museaudio::Chunks& covering) {
        const TrackState* state = trackState(track);
        if (!state) return std::nullopt;
        return state->recentAudio.since(from, covering);
    }

    // What the fallback engine gets: the kept audio from the point the service
    // had covered on, over this connection or an earlier one of the track.
    // Audio sent over connections that failed before saying anything about it
    // is part of it; with no point covered at all, everything kept is.
    museaudio::Chunks handoff(const Connection& conn, const museaudio::Chunks& unsent) {
        const TrackState* state = trackState(conn.track);
        if (!state || state->recentAudio.chunks.empty()) return unsent;
        std::optional<std::int64_t> covered = coveredMs(conn);
        if (state->coveredMs) covered = std::max(covered.value_or(*state->coveredMs), *state->coveredMs);
        const double from = covered ? double(*covered) / 1000.0 : state->recentAudio.chunks.front().timestamp;
        if (auto chunks = recentAudio(conn.track, from, unsent)) return *chunks;
        return unsent;
    }

    void fallBack(Track track, const QString& reason, const museaudio::Chunks& chunks) {
        TrackState& state = tracks[track];
        state.onFallback = true;
        state.current.reset();
        if (owner.onHypothesis) owner.onHypothesis(track, QString());
        if (!fallback) {
            setStreamState(track, SttStreamState::failed);
            failure(QStringLiteral("Muse %1: %2 — no fallback, this track is off").arg(label(track), reason));
            return;
        }
        setStreamState(track, SttStreamState::live);
        failure(QStringLiteral("Muse %1: %2 — transcribing on this computer for the rest of this note")
                    .arg(label(track), reason));
        if (onSegment)
            for (const capture::AudioChunk& chunk : chunks) fallback->accept(chunk, onSegment);
        if (owner.onFallback) owner.onFallback(track);
    }

    // ---- finishing and draining -------------------------------------------------

    void finish() {
        if (finished) return;
        finished = true;
        for (Track track : {Track::you, Track::them}) {
            const TrackState* state = trackState(track);
            if (!state || !state->current) continue;
            Connection& conn = *state->current;
            if (conn.handover && conn.handover->feeding) endOverlap(*conn.handover);
            conn.endRequested = true;
            if (conn.ackedAt) sendEnd(conn);
        }
        if (fallback) fallback->finish();
    }

    std::vector<std::shared_ptr<Connection>> openConnectionsNow() const {
        std::vector<std::shared_ptr<Connection>> out;
        for (Track track : {Track::you, Track::them}) {
            const auto it = tracks.find(track);
            if (it != tracks.end() && it->second.current && !it->second.current->closed)
                out.push_back(it->second.current);
        }
        for (const auto& conn : retiring)
            if (!conn->closed) out.push_back(conn);
        return out;
    }

    void abandonOpenSockets() {
        const auto open = openConnectionsNow();
        for (const auto& conn : open) {
            conn->closed = true;
            flushOpenTurns(*conn);
            conn->socket->cancel();
            leaveDrained();
        }
        for (Track track : {Track::you, Track::them}) {
            const TrackState* state = trackState(track);
            if (!state || !state->current || !state->current->undecided()) continue;
            const std::shared_ptr<Connection> conn = state->current;
            endOverlap(*conn->handover);  // the old connection is closed by now: no end goes out
            decide(*conn);
        }
        retiring.clear();
        for (auto& [track, state] : tracks) state.current.reset();
        if (!open.empty())
            failure(
                QStringLiteral("Muse: final results did not arrive within %1 s — kept the last partial text instead")
                    .arg(museWholeSeconds(options.drainTimeout)));
    }

    // The owner is going away: cancel everything, call nothing more.
    void shutDownNow() {
        shutDown = true;
        for (auto& [track, state] : tracks) {
            if (state.current) state.current->socket->cancel();
            state.current.reset();
        }
        for (const auto& conn : retiring) conn->socket->cancel();
        retiring.clear();
        onSegment = nullptr;
    }
};

MuseTranscriber::MuseTranscriber(Options options, std::unique_ptr<Transcriber> fallback, core::Clock& clock,
                                 MuseSocketFactory makeSocket) {
    if (!makeSocket) {
        net_ = std::make_shared<MuseNetThread>();
        makeSocket = [net = std::weak_ptr<MuseNetThread>(net_), request = options.endpoint.request(),
                      &clock]() -> std::shared_ptr<MuseSocket> {
            return std::make_shared<QtMuseSocket>(request, net.lock(), clock);
        };
    }
    queue_ = std::make_shared<core::SerialQueue>(QString::fromLatin1(kQueueLabel));
    state_ = std::make_shared<State>(*this, std::move(options), std::move(fallback), clock, std::move(makeSocket));
    state_->queue = queue_;
    state_->self = state_;
}

MuseTranscriber::~MuseTranscriber() {
    // After this nothing calls back into us; the sockets are gone before their thread stops.
    queue_->sync([state = state_] { state->shutDownNow(); });
    state_.reset();
    queue_.reset();
    net_.reset();
}

void MuseTranscriber::accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) {
    queue_->async([state = std::weak_ptr<State>(state_), chunk, onSegment = std::move(onSegment)]() mutable {
        if (const auto s = state.lock(); s && !s->shutDown) s->handle(chunk, std::move(onSegment));
    });
}

void MuseTranscriber::finish() {
    queue_->async([state = std::weak_ptr<State>(state_)] {
        if (const auto s = state.lock(); s && !s->shutDown) s->finish();
    });
}

void MuseTranscriber::waitUntilDrained() {
    queue_->sync([] {});  // every chunk and the finishing enqueued before are handled
    bool drained;
    {
        std::unique_lock lock(state_->drainMutex);
        const auto timeout = std::chrono::duration<double>(state_->options.drainTimeout);
        drained = state_->drainChanged.wait_for(lock, timeout, [this] { return state_->openConnections <= 0; });
    }
    if (!drained) queue_->sync([state = state_] { state->abandonOpenSockets(); });
    if (state_->fallback) state_->fallback->waitUntilDrained();
}

}  // namespace transcription
