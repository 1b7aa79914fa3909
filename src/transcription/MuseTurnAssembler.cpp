/*
 * Keeps a table of open turns plus the order they were opened in, and updates both from each
 * service event given to handle(). A start event opens a turn, transcripts replace its text and
 * can yield a provisional segment, and a completion or final transcript removes the turn and can
 * yield a confirmed one. A transcript that finds no open turn creates one under a negative id,
 * which a later start event can rename. turns_ and order_ must hold the same ids, because the
 * current turn is looked up through order_.back().
 */
#include "transcription/MuseTurnAssembler.h"

#include <algorithm>
#include <cmath>

namespace transcription {

namespace {

// Milliseconds from seconds, halves away from zero; clamped into 64 bits.
std::int64_t roundedMs(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    // The negated test also catches NaN, which compares false with everything and must not reach
    // the integer cast.
    if (!(ms < 9.2e18)) return std::int64_t(9.2e18);
    if (ms < -9.2e18) return -std::int64_t(9.2e18);
    return std::int64_t(ms);
}

}  // namespace

// Clamps twice: a negative stream time counts as 0 before the timeline maps it, and a mapped time
// before the session start becomes 0. If the timeline maps 1.5 s to 61.5 s, 1500 becomes 61500.
std::int64_t MuseTurnAssembler::sessionMs(std::int64_t streamMs, const capture::TrackTimeline& timeline) {
    const double position = double(std::max<std::int64_t>(streamMs, 0)) / 1000.0;
    return roundedMs(std::max(timeline.time(position), 0.0));
}

QString MuseTurnAssembler::clean(const QString& text) { return text.trimmed(); }

// Does nothing for an id already open, so a turn keeps its first start. A label that arrived
// between turns is handed to this turn and then cleared, so the next turn does not inherit it.
void MuseTurnAssembler::open(std::int64_t id, std::int64_t startMs) {
    if (turns_.count(id)) return;
    Turn turn;
    turn.startMs = startMs;
    turn.label = pendingLabel_;
    turns_.emplace(id, std::move(turn));
    pendingLabel_.reset();
    order_.push_back(id);
}

MuseTurnAssembler::Segment MuseTurnAssembler::segment(const QString& text, std::int64_t start, std::int64_t end,
                                                      const std::optional<QString>& label,
                                                      const capture::TrackTimeline& timeline,
                                                      MuseSpeakerMap& speakers) const {
    Segment s;  // a new random id for every segment made
    s.track = track_;
    s.text = text;
    s.startMs = sessionMs(start, timeline);
    // End is held at or after start in stream time and again in session time, so a segment never
    // has a negative length.
    s.endMs = std::max(s.startMs, sessionMs(std::max(start, end), timeline));
    if (track_ == Track::them && label && !label->isEmpty()) {
        // Speaker ids count from 0 and the shown names from 1, so id 0 reads "Speaker 1".
        const std::int64_t number = speakers.id(*label);
        s.speaker = QStringLiteral("Speaker %1").arg(number + 1);
        s.speakerId = number;
    } else {
        s.speaker = track_ == Track::them ? QStringLiteral("Them") : QStringLiteral("You");
    }
    return s;
}

// Closes the turn and builds its final segment. An id with no open turn still gives a segment if
// there is text, with start and end both at audioMs. The values are copied out first because
// erasing the entry ends the life of the turn they come from.
MuseTurnAssembler::Output MuseTurnAssembler::complete(std::int64_t id, const QString& text, std::int64_t audioMs,
                                                      const capture::TrackTimeline& timeline,
                                                      MuseSpeakerMap& speakers) {
    std::int64_t start = audioMs;
    std::int64_t end = audioMs;
    std::optional<QString> label = pendingLabel_;  // stays pending when there is no turn
    QString stored;
    if (auto it = turns_.find(id); it != turns_.end()) {
        const Turn& turn = it->second;
        start = turn.startMs.value_or(audioMs);
        end = turn.endMs.value_or(audioMs);
        label = turn.label;
        stored = turn.text;
        turns_.erase(it);
    }
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());

    QString cleaned = clean(text);
    // A completion without text falls back to the last partial. If that is blank too, nothing is
    // emitted, but the turn has already been closed.
    if (cleaned.isEmpty()) cleaned = clean(stored);
    if (cleaned.isEmpty()) return {};
    return Output{{segment(cleaned, start, end, label, timeline, speakers)}, 1};
}

MuseTurnAssembler::Output MuseTurnAssembler::inFlight(std::int64_t id, const capture::TrackTimeline& timeline,
                                                      MuseSpeakerMap& speakers) const {
    const auto it = turns_.find(id);
    if (it == turns_.end() || !it->second.startMs) return {};
    const Turn& turn = it->second;
    const QString cleaned = clean(turn.text);
    if (cleaned.isEmpty()) return {};
    const std::int64_t start = *turn.startMs;
    // While no end event has come, the segment reaches to the latest transcript: start 1000 and
    // latest 1800 give 1000 to 1800.
    const std::int64_t end = turn.endMs.value_or(turn.latestMs.value_or(start));
    return Output{{segment(cleaned, start, end, turn.label, timeline, speakers)}, 0};
}

MuseTurnAssembler::Output MuseTurnAssembler::handle(const Muse::Event& event, const capture::TrackTimeline& timeline,
                                                    MuseSpeakerMap& speakers) {
    if (const auto* e = std::get_if<Muse::Transcript>(&event)) {
        std::int64_t id;
        if (order_.empty()) {
            // Implicit ids run -1, -2, -3 and so on; the sign is how later events recognise a turn
            // the service has not named.
            id = nextImplicitId_--;
            open(id, e->audioMs);
        } else {
            id = order_.back();
        }
        Turn& turn = turns_[id];
        turn.text = e->text;  // partial results are cumulative
        turn.latestMs = e->audioMs;
        if (e->final) return complete(id, e->text, e->audioMs, timeline, speakers);
        return inFlight(id, timeline, speakers);
    }
    if (const auto* e = std::get_if<Muse::SpeechStart>(&event)) {
        if (turns_.count(e->turnId)) return {};
        if (!order_.empty() && order_.back() < 0) {
            if (const auto implicit = turns_.find(order_.back()); implicit != turns_.end()) {
                // The service names the turn we opened at its first transcript; the start stays.
                Turn turn = implicit->second;
                turns_.erase(implicit);
                turns_[e->turnId] = std::move(turn);
                // The renamed id keeps its place in the order, so transcripts that follow still
                // land on this turn.
                order_.back() = e->turnId;
                return {};
            }
        }
        open(e->turnId, e->audioMs);
        return {};
    }
    if (const auto* e = std::get_if<Muse::SpeechEnd>(&event)) {
        // Only the end time is noted. The turn stays open for its completion, and an end for an
        // unknown id is ignored.
        if (const auto it = turns_.find(e->turnId); it != turns_.end()) it->second.endMs = e->audioMs;
        return {};
    }
    if (const auto* e = std::get_if<Muse::SpeechComplete>(&event)) {
        std::int64_t id = e->turnId;
        if (!turns_.count(id)) {
            // The oldest implicit turn, when the service completes one it never announced.
            const auto implicit = std::find_if(order_.begin(), order_.end(), [](std::int64_t v) { return v < 0; });
            if (implicit != order_.end()) id = *implicit;
        }
        return complete(id, e->text, e->audioMs, timeline, speakers);
    }
    if (const auto* e = std::get_if<Muse::Speaker>(&event)) {
        if (e->label.isEmpty()) return {};
        if (order_.empty()) {
            // With no turn to attach to, the label waits for the next one opened; a newer label
            // replaces a waiting one.
            pendingLabel_ = e->label;
            return {};
        }
        const std::int64_t id = order_.back();
        Turn& turn = turns_[id];
        if (turn.label) return {};  // the first label of a turn stays
        turn.label = e->label;
        return inFlight(id, timeline, speakers);
    }
    return {};  // acknowledgements, progress, errors and unknown events carry no turn
}

std::vector<MuseTurnAssembler::Segment> MuseTurnAssembler::flush(const capture::TrackTimeline& timeline,
                                                                 MuseSpeakerMap& speakers,
                                                                 std::optional<std::int64_t> atAudioMs) {
    std::vector<Segment> out;
    for (const std::int64_t id : order_) {
        const auto it = turns_.find(id);
        if (it == turns_.end()) continue;
        const Turn& turn = it->second;
        const QString cleaned = clean(turn.text);
        if (cleaned.isEmpty()) continue;
        const std::int64_t start = turn.startMs.value_or(atAudioMs.value_or(0));
        // Unlike a provisional segment, a flushed one prefers the reported stream time to the last
        // transcript: with no end event, latest 4600 and atAudioMs 5200, it ends at 5200.
        const std::int64_t end = turn.endMs.value_or(atAudioMs.value_or(turn.latestMs.value_or(start)));
        out.push_back(segment(cleaned, start, end, turn.label, timeline, speakers));
    }
    turns_.clear();
    order_.clear();
    return out;
}

}  // namespace transcription
