/*
 * Converts a session and its nested records to and from JSON, and derives what lists need from a
 * full record. Each record has a constexpr table of keys; its read() runs the table over a
 * default-built object and then fills gaps that depend on other fields, while its write() hands
 * the same table to the writer. Segments are read through a draft type, so that an older time
 * field can be turned into the current one. A header swaps the transcript for its line count and a
 * short outline, and the queries here work on either form.
 */
#include "sessions/Session.h"

#include "core/JsonFields.h"
#include "core/Text.h"

#include <algorithm>
#include <cmath>

namespace sessions {

using core::JsonDecodeError;
namespace json = core::json;
using json::Need;

// ---- enumerations ----------------------------------------------------------

QString Session::rawValue(Track track) { return track == Track::you ? QStringLiteral("you") : QStringLiteral("them"); }

// The match is exact, case included. An unknown spelling gives no value rather than a default, so
// the caller decides what to do with it.
std::optional<Session::Track> Session::trackFromRaw(const QString& raw) {
    if (raw == QLatin1String("you")) return Track::you;
    if (raw == QLatin1String("them")) return Track::them;
    return std::nullopt;
}

// These spellings are the stored form and must stay equal to those sourceTypeFromRaw accepts, or
// saved notes would no longer decode.
QString Session::rawValue(SourceType type) {
    return type == SourceType::externalMeeting ? QStringLiteral("external-meeting") : QStringLiteral("quillmere-call");
}

std::optional<Session::SourceType> Session::sourceTypeFromRaw(const QString& raw) {
    if (raw == QLatin1String("external-meeting")) return SourceType::externalMeeting;
    if (raw == QLatin1String("quillmere-call")) return SourceType::quillmereCall;
    return std::nullopt;
}

// Used only when a stored line has no "speaker" key; it needs the line's track to be read already.
static QString defaultSpeaker(Session::Track track) {
    return track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// The older "start", in seconds, as milliseconds: halves round away from zero.
static std::int64_t legacyStartMs(double seconds) {
    // For example 0.0625 s is 62.5 ms and becomes 63, and -0.0625 s becomes -63.
    double ms = std::round(seconds * 1000.0);
    // The bounds are -2^63, which fits, and 2^63, which is one past the largest value and so is
    // refused with >=. The test has to precede the cast, because converting NaN, an infinity or an
    // out-of-range double to an integer is undefined.
    if (!std::isfinite(ms) || ms < -9.2233720368547758e18 || ms >= 9.2233720368547758e18)
        throw JsonDecodeError("start", "out of range");
    return std::int64_t(ms);
}

// ---- session -----------------------------------------------------------------

Session Session::makeNew(core::Date now, const QString& editDeviceId, bool incognito) {
    // Members not set here keep their defaults, so the source type is externalMeeting and the
    // title is empty.
    Session s;
    s.id = core::text::newUuidText();
    s.createdAt = now;
    s.editedAt = now;
    s.editDeviceId = editDeviceId;
    s.tracks = {Track::you, Track::them};
    s.incognito = incognito;
    return s;
}

Session Session::header() const {
    Session h = *this;  // the lines' chunks are shared, not copied
    // Count and outline are taken from this note, not from the copy. On a note that is already a
    // header, outline() returns the kept lines, so taking a header of a header loses nothing.
    h.segments = Transcript::notLoaded(segments.size(), outline());
    return h;
}

// Works in two walks: the first finds the earliest line and each track's first spoken one, the
// second emits lines in transcript order. The second recognises the chosen lines by address, so
// both walks must see the same stored elements and not copies.
std::vector<Session::Segment> Session::outline() const {
    if (!segments.isLoaded()) return segments.outline();
    const Segment* earliest = nullptr;
    const Segment* firstSpoken[2] = {nullptr, nullptr};
    for (const Segment& s : segments) {
        // The strict comparison keeps the first of several lines that share the smallest start.
        // Lines need not be sorted by start.
        if (!earliest || s.startMs < earliest->startMs) earliest = &s;
        const int track = s.track == Track::you ? 0 : 1;
        if (!firstSpoken[track] && !core::text::isBlank(s.text)) firstSpoken[track] = &s;
    }
    std::vector<Segment> out;
    // All four values together make a voice: the same name with another person link or speaker
    // number counts as a new one.
    struct Voice {
        Track track;
        std::optional<std::int64_t> speakerId;
        QString speaker;
        std::optional<QString> personId;
    };
    std::vector<Voice> seen;
    for (const Segment& s : segments) {
        const bool kept = &s == earliest || &s == firstSpoken[0] || &s == firstSpoken[1];
        const bool newVoice = std::none_of(seen.begin(), seen.end(), [&](const Voice& v) {
            return v.track == s.track && v.speakerId == s.speakerId && v.speaker == s.speaker &&
                   v.personId == s.personId;
        });
        // Take "You" with blank text at 0, then "Them" saying "Hello", "Bye", and a second "Them"
        // speaker saying "Hi". The first is kept as earliest, "Hello" as first spoken, "Bye" is
        // dropped, and "Hi" stays as a new voice with its text cleared.
        if (!kept && !newVoice) continue;
        if (newVoice) seen.push_back({s.track, s.speakerId, s.speaker, s.personId});
        Segment line = s;
        // Word timings go even from lines that keep their text, so a header stays small.
        line.words.reset();
        if (!kept) line.text.clear();
        out.push_back(std::move(line));
    }
    return out;
}

// The list is read into a local vector first, so a line that fails to decode leaves `out` as it
// was.
void read(json::Reader& r, Session::Transcript& out, const char* key) {
    std::vector<Session::Segment> lines;
    json::readList(r, lines, key);
    out = std::move(lines);
}

void write(json::Writer& w, const Session::Transcript& lines) {
    w.beginArray();
    for (const Session::Segment& s : lines) s.write(w);
    w.endArray();
}

// A title counts only when titleEdited is set; attendees, agenda and a summary error do not count
// at all. A shared note makes the session non-blank even with no text in it.
bool Session::isBlank() const {
    const auto spoken = [](const Segment& s) { return !core::text::isBlank(s.text); };
    // A header's outline keeps each track's first spoken line.
    if (segments.isLoaded() ? std::any_of(segments.begin(), segments.end(), spoken)
                            : std::any_of(segments.outline().begin(), segments.outline().end(), spoken))
        return false;
    if (!core::text::isBlank(notes)) return false;
    if (summary && !core::text::isBlank(*summary)) return false;
    if (titleEdited) return false;
    return !sharedNote.has_value();
}

// The flag settles it when set; otherwise the diagnostics are searched for a stream-open message
// of either track, anywhere in a line.
bool Session::wasTranscribedInCloud() const {
    if (transcribedInCloud) return true;
    for (const QString& line : diagnostics)
        if (line.contains(QLatin1String("Muse You: stream open")) ||
            line.contains(QLatin1String("Muse Them: stream open")))
            return true;
    return false;
}

// Attendees are a fallback, not an addition: a single participant is enough to leave them out.
QStringList Session::candidateNames() const {
    if (participants.empty()) return attendees;
    QStringList names;
    for (const Participant& p : Participant::byLikelihood(participants)) names.push_back(p.name);
    return names;
}

// ---- JSON form -------------------------------------------------------------------
// One table per record: the keys in the order decoding consults them (so the
// first failure is always the same one), and how each is read and written.
// Where the record writes its keys in another order, that order follows.

static void read(json::Reader& r, Session::Track& v, const char* key) {
    json::readEnum(r, v, key, &Session::trackFromRaw, "unknown track");
}
static void read(json::Reader& r, Session::SourceType& v, const char* key) {
    json::readEnum(r, v, key, &Session::sourceTypeFromRaw, "unknown source type");
}
static void write(json::Writer& w, Session::Track v) { w.string(Session::rawValue(v)); }
static void write(json::Writer& w, Session::SourceType v) { w.string(Session::rawValue(v)); }

using WordTiming = Session::WordTiming;
static constexpr json::Field<WordTiming> kWordFields[] = {
    json::fieldOf<&WordTiming::text>("text", Need::required),
    json::fieldOf<&WordTiming::startMs>("startMs", Need::required),
    json::fieldOf<&WordTiming::endMs>("endMs", Need::required),
};

WordTiming WordTiming::read(json::Reader& r) {
    WordTiming w;
    json::readObject(r, w, kWordFields);
    return w;
}

void WordTiming::write(json::Writer& w) const { json::writeObject<kWordFields>(w, *this); }

namespace {
// A segment being read, with the legacy start kept aside until it is known
// whether "startMs" was there.
struct SegmentDraft : Session::Segment {
    // Copying a blank segment spares drawing a random id that "id" then replaces.
    SegmentDraft() : Segment(blank()) {}
    // Built once, on first use, so every draft starts with the same id. Segment::read must replace
    // it when "id" is missing, or such lines would share one id.
    static const Segment& blank() {
        static const Segment segment;
        return segment;
    }
    std::int64_t legacyStartMs = 0;
};

// When no number is read the draft keeps 0. A number too large for milliseconds makes the whole
// decode throw.
void readLegacyStart(json::Reader& r, SegmentDraft& s, const char* key) {
    std::optional<double> seconds;
    json::readMember(r, seconds, key);
    if (seconds) s.legacyStartMs = legacyStartMs(*seconds);
}
}  // namespace

using Segment = Session::Segment;
// The second type is the object being filled: a draft, so that the "start" entry can reach a
// member Segment itself lacks.
static constexpr json::Field<Segment, SegmentDraft> kSegmentFields[] = {
    json::fieldOf<&Segment::id>("id", Need::optional),
    json::fieldOf<&Segment::track>("track", Need::required),
    json::fieldOf<&Segment::text>("text", Need::required),
    json::fieldOf<&Segment::speaker>("speaker", Need::optional),
    json::fieldOf<&Segment::startMs>("startMs", Need::optional),
    {"start", Need::optional, readLegacyStart, nullptr, "startMs"},  // the older start, in seconds
    json::fieldOf<&Segment::endMs>("endMs", Need::optional),
    json::fieldOf<&Segment::words>("words", Need::optional),
    json::fieldOf<&Segment::speakerId>("speakerId", Need::optional),
    json::fieldOf<&Segment::personId>("personId", Need::optional),
};
// Written in this order; "start" never is.
static constexpr std::string_view kSegmentWriteOrder[] = {"id",    "track", "speaker",   "text",    "startMs",
                                                          "endMs", "words", "speakerId", "personId"};

// The fallbacks build on each other, so the end comes after the start. A line with only track
// "them", text "Hi" and "start" 1.5 gets a new id, speaker "Them", and 1500 for both start and
// end.
Segment Segment::read(json::Reader& r) {
    SegmentDraft s;
    const auto got = json::readObject(r, s, kSegmentFields);
    if (!got.has("id")) s.id = QUuid::createUuid();
    if (!got.has("speaker")) s.speaker = defaultSpeaker(s.track);
    // "startMs" wins when both keys are present; with neither, the line starts at 0.
    if (!got.has("startMs")) s.startMs = got.has("start") ? s.legacyStartMs : 0;
    if (!got.has("endMs")) s.endMs = s.startMs;
    // Moves out only the Segment part; the draft's extra member is dropped.
    return Segment(std::move(s));
}

void Segment::write(json::Writer& w) const { json::writeObject<kSegmentFields, kSegmentWriteOrder>(w, *this); }

using SharedNote = Session::SharedNote;
// Only the expiry may be missing, and it then stays empty.
static constexpr json::Field<SharedNote> kSharedNoteFields[] = {
    json::fieldOf<&SharedNote::noteId>("noteId", Need::required),
    json::fieldOf<&SharedNote::url>("url", Need::required),
    json::fieldOf<&SharedNote::ttlPreset>("ttlPreset", Need::required),
    json::fieldOf<&SharedNote::expiresAt>("expiresAt", Need::optional),
    json::fieldOf<&SharedNote::publishedAt>("publishedAt", Need::required),
};

SharedNote SharedNote::read(json::Reader& r) {
    SharedNote n;
    json::readObject(r, n, kSharedNoteFields);
    return n;
}

void SharedNote::write(json::Writer& w) const { json::writeObject<kSharedNoteFields>(w, *this); }

// Decoding reads the required keys first, then the optional ones.
static constexpr json::Field<Session> kSessionFields[] = {
    json::fieldOf<&Session::id>("id", Need::required),
    json::fieldOf<&Session::sourceType>("sourceType", Need::required),
    json::fieldOf<&Session::title>("title", Need::required),
    json::fieldOf<&Session::createdAt>("createdAt", Need::required),
    json::fieldOf<&Session::tracks>("tracks", Need::required),
    json::fieldOf<&Session::segments>("segments", Need::required),
    json::fieldOf<&Session::summary>("summary", Need::optional),
    json::fieldOf<&Session::summaryError>("summaryError", Need::optional),
    json::fieldOf<&Session::notes>("notes", Need::optional),
    json::fieldOf<&Session::templateID>("templateID", Need::optional),
    json::fieldOf<&Session::attendees>("attendees", Need::optional),
    json::fieldOf<&Session::participants>("participants", Need::optional),
    json::fieldOf<&Session::speakerAttributions>("speakerAttributions", Need::optional),
    json::fieldOf<&Session::dismissedAttributions>("dismissedAttributions", Need::optional),
    json::fieldOf<&Session::calendarEventID>("calendarEventID", Need::optional),
    json::fieldOf<&Session::recurringEventID>("recurringEventID", Need::optional),
    json::fieldOf<&Session::agenda>("agenda", Need::optional),
    json::fieldOf<&Session::endedAt>("endedAt", Need::optional),
    json::fieldOf<&Session::editedAt>("editedAt", Need::optional),
    json::fieldOf<&Session::editDeviceId>("editDeviceId", Need::optional),
    json::fieldOf<&Session::appBundleID>("appBundleID", Need::optional),
    json::fieldOf<&Session::diagnostics>("diagnostics", Need::optional),
    json::fieldOf<&Session::sharedNote>("sharedNote", Need::optional),
    json::fieldOf<&Session::titleEdited>("titleEdited", Need::optional),
    json::fieldOf<&Session::incognito>("incognito", Need::optional),
    json::fieldOf<&Session::transcribedInCloud>("transcribedInCloud", Need::optional),
};
// The order in which a session hands its keys to the writer.
// clang-format off
static constexpr std::string_view kSessionWriteOrder[] = {
    "id", "sourceType", "title", "createdAt", "tracks", "segments", "summary", "summaryError", "notes", "templateID",
    "attendees", "participants", "speakerAttributions", "dismissedAttributions", "calendarEventID", "agenda",
    "endedAt", "appBundleID", "editedAt", "editDeviceId", "recurringEventID", "diagnostics", "sharedNote",
    "titleEdited", "incognito", "transcribedInCloud"};
// clang-format on

Session Session::read(json::Reader& r) {
    Session s;
    const auto got = json::readObject(r, s, kSessionFields);
    // Has to follow readObject, since createdAt is known only then. Without it, a note lacking the
    // key would carry a default date as its edit time.
    if (!got.has("editedAt")) s.editedAt = s.createdAt;
    return s;
}

// Reading follows one list and writing the other, so a new member needs its key in both to survive
// a save and a load.
void Session::write(json::Writer& w) const { json::writeObject<kSessionFields, kSessionWriteOrder>(w, *this); }

std::string Session::toJsonText(json::Layout layout) const { return json::toText(*this, layout); }

Session Session::fromJsonText(std::string_view text) { return json::fromText<Session>(text); }

}  // namespace sessions
