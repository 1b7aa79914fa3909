/*
 * Flattens a session into one JSON object and turns that object into compact bytes. Three ways of
 * keeping to the limits are used: title and summary are cut, over-long attendees and names are
 * dropped whole, and transcript lines are split without losing text. Lengths are measured in
 * grapheme clusters, so a cut does not fall inside a visible character.
 */
#include "agents/AgentMirrorMapper.h"

#include "core/Graphemes.h"
#include "sessions/EditStamp.h"

#include <algorithm>

namespace agents {

namespace {

using core::text::Graphemes;

// The first `limit` characters, or the whole text when it is no longer.
QString mirrorPrefix(const QString& text, qsizetype limit) {
    const QStringView cut = Graphemes::prefix(text, limit);
    // A null or full-length view means nothing was cut, and returning the QString itself shares
    // its buffer instead of copying it.
    if (cut.isNull() || cut.size() == text.size()) return text;
    return cut.toString();
}

bool mirrorFitsWithin(const QString& text, qsizetype limit) {
    // Never more characters than code units: a short text needs no counting.
    return text.size() <= limit || Graphemes::count(text) <= limit;
}

QString mirrorRole(const sessions::Participant& p) {
    switch (p.role) {
    case sessions::Participant::Role::self: return QStringLiteral("self");
    case sessions::Participant::Role::peer: return QStringLiteral("peer");
    case sessions::Participant::Role::attendee: break;
    }
    // The organizer flag matters for this role alone; a self or peer who organized the meeting
    // keeps that role.
    return p.organizer ? QStringLiteral("organizer") : QStringLiteral("attendee");
}

}  // namespace

core::Json AgentMirrorMapper::record(const sessions::Session& s, const QString& deviceId) {
    core::Json r = core::Json::object();
    r["sessionId"] = s.id;
    r["kind"] = s.sourceType == sessions::Session::SourceType::quillmereCall ? "call" : "meeting";
    r["title"] = mirrorPrefix(s.title, kTitleLimit);
    r["startedAt"] = sessions::editStamp(s.createdAt);
    if (s.endedAt) r["endedAt"] = sessions::editStamp(*s.endedAt);
    r["editedAt"] = sessions::editStamp(s.editedAt);
    r["editDeviceId"] = s.editDeviceId.isEmpty() ? deviceId : s.editDeviceId;
    // The key is written even without a summary, whereas endedAt is left out when there is none.
    r["summary"] = s.summary ? mirrorPrefix(*s.summary, kSummaryLimit) : QString();
    r["attendees"] = attendees(s.attendees);
    r["participants"] = participants(s.participants);
    r["segments"] = segments(s.segments);
    return r;
}

QByteArray AgentMirrorMapper::encode(const core::Json& record) {
    // nlohmann's object keeps its keys sorted; dump() without indent is compact.
    const std::string text = record.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

core::Json AgentMirrorMapper::attendees(const QStringList& attendees) {
    core::Json out = core::Json::array();
    for (const QString& a : attendees) {
        // Counts the entries kept, not those seen: of 250 attendees with 60 blank ones, the
        // remaining 190 all fit. The same constant also limits the length of one entry below.
        if (qsizetype(out.size()) >= kAttendeeLimit) break;
        const QString trimmed = a.trimmed();
        if (trimmed.isEmpty() || !mirrorFitsWithin(trimmed, kAttendeeLimit)) continue;
        out.push_back(trimmed);
    }
    return out;
}

core::Json AgentMirrorMapper::participants(const std::vector<sessions::Participant>& participants) {
    core::Json out = core::Json::array();
    for (const sessions::Participant& p : participants) {
        if (qsizetype(out.size()) >= kParticipantLimit) break;
        if (p.name.isEmpty() || !mirrorFitsWithin(p.name, kParticipantLimit)) continue;
        core::Json o = core::Json::object();
        o["name"] = p.name;
        o["role"] = mirrorRole(p);
        if (p.email) {
            o["email"] = *p.email;
            const std::optional<QString> normalized = sessions::Participant::normalizedEmail(*p.email);
            // An address that cannot be normalized falls back to its lower-case form, so a
            // participant with an email still gets an id. The email field keeps the original
            // spelling.
            o["personId"] = QStringLiteral("email:") + (normalized ? *normalized : p.email->toLower());
        }
        out.push_back(std::move(o));
    }
    return out;
}

core::Json AgentMirrorMapper::segments(const sessions::Session::Transcript& segments) {
    // Sorting pointers leaves the caller's transcript in its order and avoids copying the
    // segments.
    std::vector<const sessions::Session::Segment*> ordered;
    ordered.reserve(segments.size());
    for (const sessions::Session::Segment& s : segments) ordered.push_back(&s);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->startMs < b->startMs; });
    core::Json out = core::Json::array();
    for (const sessions::Session::Segment* s : ordered) {
        // An over-long id is left out while its line stays; a shortened one would be a different
        // id.
        const bool withPerson = s->personId && mirrorFitsWithin(*s->personId, kPersonIdLimit);
        // The pieces of a line repeat its speaker and times. A text of 45000 characters gives
        // pieces of 20000, 20000 and 5000 with the same startMs and endMs, and an empty text still
        // gives one entry.
        for (const QString& piece : split(s->text, kPieceLimit)) {
            core::Json o = core::Json::object();
            o["speaker"] = s->speaker;
            o["text"] = piece;
            o["startMs"] = std::max<std::int64_t>(0, s->startMs);
            o["endMs"] = std::max<std::int64_t>(0, s->endMs);
            if (s->speakerId) o["speakerId"] = *s->speakerId;
            if (withPerson) o["personId"] = *s->personId;
            out.push_back(std::move(o));
        }
    }
    return out;
}

QStringList AgentMirrorMapper::split(QStringView text, qsizetype every) {
    // Never more characters than code units: most lines need no counting.
    if (text.size() <= every) return {text.toString()};
    QStringList pieces;
    QStringView rest = text;
    while (true) {
        const QStringView piece = Graphemes::prefix(rest, every);
        // Testing for the last piece before cutting avoids an empty one at the end: with `every`
        // at 4, ten characters give 4, 4 and 2, and eight give 4 and 4.
        if (piece.isNull() || piece.size() == rest.size()) {
            pieces.append(rest.toString());
            return pieces;
        }
        pieces.append(piece.toString());
        // The loop ends because the rest gets shorter each time, so `every` must be positive.
        rest = rest.mid(piece.size());
    }
}

}  // namespace agents
