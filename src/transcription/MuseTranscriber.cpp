// build: own translation unit (a class of the file keeps a type of its anonymous namespace)
#include "transcription/MuseTranscriber.h"

#include "capture/AudioLevel.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "transcription/MuseTurnAssembler.h"
#include "transcription/MuseWire.h"
#include "transcription/QtMuseSocket.h"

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

constexpr double kBytesPerSecond = 32000.0;
constexpr double kStatsInterval = 0.5;  // seconds between statistics caused by audio alone
constexpr int kUnreadableFramePrefix = 120;

QString label(Track track) { return track == Track::you ? QStringLiteral("You") : QStringLiteral("Them"); }

// Seconds from the options, printed as whole numbers.
QString wholeSeconds(double seconds) { return QString::number(qint64(seconds)); }

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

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

// One websocket session of a track.
struct Connection {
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
};

}  // namespace

struct MuseTranscriber::State {
    struct TrackState {
        std::shared_ptr<Connection> current;
        int consecutiveFailures = 0;
        bool onFallback = false;  // every later chunk goes to the fallback engine
        std::int64_t nextSpeakerId = 0;
        QMap<QString, std::int64_t> carryLetters;  // letters of the last current connection that closed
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

    SttTrackStats& statsOf(Track track) { return track == Track::you ? stats.you : stats.them; }

    void publishStats() {
        lastStatsPublishAt = clock.now();
        if (owner.onStats) owner.onStats(stats);
    }

    void noteAudio(const capture::AudioChunk& chunk) {
        SttTrackStats& s = statsOf(chunk.track);
        s.chunksReceived += 1;
        s.audioSeconds += double(chunk.pcm.size()) / kBytesPerSecond;
        const core::Date now = clock.now();
        s.lastChunkAt = now;
        s.level = 0.8f * s.level + 0.2f * capture::AudioLevel::normalizedRMS(chunk.pcm);
        if (!lastStatsPublishAt || now.secondsSince(*lastStatsPublishAt) >= kStatsInterval) publishStats();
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

    bool isCurrent(const Connection& conn) const {
        const auto it = tracks.find(conn.track);
        return it != tracks.end() && it->second.current.get() == &conn;
    }

    void handle(const capture::AudioChunk& chunk, SegmentCallback callback) {
        if (finished) return;
        onSegment = std::move(callback);
        noteAudio(chunk);
        if (const auto it = tracks.find(chunk.track); it != tracks.end() && it->second.onFallback) {
            if (fallback) fallback->accept(chunk, onSegment);
            return;
        }
        std::shared_ptr<Connection> conn = tracks.count(chunk.track) ? tracks[chunk.track].current : nullptr;
        if (!conn) conn = open(chunk.track);
        append(chunk, *conn);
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
        conn.timeline.note(chunk.timestamp, double(chunk.pcm.size()) / kBytesPerSecond);
        const QList<QByteArray> frames = conn.framer.append(chunk.pcm);
        if (conn.ackedAt) {
            for (const QByteArray& frame : frames) conn.socket->sendData(frame);
            return;
        }
        for (const QByteArray& frame : frames) {
            conn.pending.push_back(frame);
            conn.pendingBytes += frame.size();
        }
        const auto limit = qint64(options.maxPendingSeconds * kBytesPerSecond);
        qint64 dropped = 0;
        while (conn.pendingBytes > limit && !conn.pending.empty()) {
            conn.pendingBytes -= conn.pending.front().size();
            dropped += conn.pending.front().size();
            conn.pending.pop_front();
        }
        // Stream positions must keep matching the audio the service will receive.
        if (dropped > 0) conn.timeline.dropFromFront(double(dropped) / kBytesPerSecond);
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
                [&](const Muse::AudioProgress& progress) { conn.lastAudioMs = progress.audioMs; },
                [&](const Muse::Error& error) {
                    conn.serverError = error.code ? *error.code + QStringLiteral(": ") + error.message : error.message;
                    message(error.code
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

    void turnEvent(const Muse::Event& event, Connection& conn) {
        const std::int64_t ms = turnEventMs(event).value_or(0);
        conn.lastAudioMs = std::max(conn.lastAudioMs.value_or(0), ms);
        MuseSpeakerMap map = speakerMap(conn);
        const MuseTurnAssembler::Output output = conn.assembler.handle(event, conn.timeline, map);
        store(map, conn);
        const int delivered = route(output.segments, conn);
        if (std::holds_alternative<Muse::Transcript>(event)) tracks[conn.track].consecutiveFailures = 0;
        if (delivered >= 1) noteResult(conn.track, output.confirmed);
    }

    MuseSpeakerMap speakerMap(const Connection& conn) const {
        const auto it = tracks.find(conn.track);
        return MuseSpeakerMap{conn.letters, it != tracks.end() ? it->second.nextSpeakerId : 0};
    }

    void store(const MuseSpeakerMap& map, Connection& conn) {
        conn.letters = map.letters;
        tracks[conn.track].nextSpeakerId = map.nextId;
    }

    int route(const std::vector<Segment>& segments, const Connection& conn) {
        int delivered = 0;
        for (const Segment& segment : segments) {
            if (conn.deliverBeforeMs && segment.startMs >= *conn.deliverBeforeMs) continue;
            if (onSegment) onSegment(segment);
            ++delivered;
        }
        return delivered;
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

    // ---- the end of a connection -------------------------------------------

    void closed(Connection& conn, std::optional<int> code, const std::optional<QString>& reason) {
        if (conn.closed) return;
        conn.closed = true;
        flushOpenTurns(conn);
        if (isCurrent(conn)) {
            TrackState& state = tracks[conn.track];
            state.current.reset();  // the job that called us still holds conn
            state.carryLetters = conn.letters;
            if (conn.endSent || finished) {
                setStreamState(conn.track, SttStreamState::ended);
            } else {
                // The next chunk of the track opens a new connection.
                setStreamState(conn.track, SttStreamState::restarting);
                message(QStringLiteral("Muse %1: stream closed (%2) — reconnecting")
                            .arg(label(conn.track), reasonText(conn, code, reason)));
            }
        }
        leaveDrained();
    }

    static QString reasonText(const Connection& conn, std::optional<int> code, const std::optional<QString>& reason) {
        if (conn.serverError) return *conn.serverError;
        QStringList parts;
        if (code) parts.append(QString::number(*code));
        if (reason) parts.append(*reason);
        return parts.join(QStringLiteral(": "));
    }

    // ---- finishing and draining -------------------------------------------------

    void finish() {
        if (finished) return;
        finished = true;
        for (Track track : {Track::you, Track::them}) {
            const auto it = tracks.find(track);
            if (it == tracks.end() || !it->second.current) continue;
            Connection& conn = *it->second.current;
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
        return out;
    }

    void abandonOpenSockets() {
        const auto open = openConnectionsNow();
        for (const auto& conn : open) {
            conn->closed = true;
            if (conn->assembler.hasOpenTurns()) {
                MuseSpeakerMap map = speakerMap(*conn);
                const std::vector<Segment> segments = conn->assembler.flush(conn->timeline, map, conn->lastAudioMs);
                store(map, *conn);
                route(segments, *conn);
                if (isCurrent(*conn) && owner.onHypothesis) owner.onHypothesis(conn->track, QString());
            }
            conn->socket->cancel();
            leaveDrained();
        }
        for (auto& [track, state] : tracks) state.current.reset();
        if (!open.empty())
            message(
                QStringLiteral("Muse: final results did not arrive within %1 s — kept the last partial text instead")
                    .arg(wholeSeconds(options.drainTimeout)));
    }

    // The owner is going away: cancel everything, call nothing more.
    void shutDownNow() {
        shutDown = true;
        for (auto& [track, state] : tracks) {
            if (state.current) state.current->socket->cancel();
            state.current.reset();
        }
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
