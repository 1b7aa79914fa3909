/*
 * Turns session records into ordered JSON objects and back, one key at a time. The session
 * functions hand nested records to the segment, note, participant and attribution functions, going
 * through listJson and listFrom for arrays of them. Encoders leave out optionals that are unset,
 * while decoders turn raw texts into enum values and throw a JsonDecodeError for a text they don't
 * know. Decoding accepts more than encoding writes: several missing keys get defaults, and a
 * segment may carry an older "start" in seconds. No state is kept between calls.
 */
#include "support/SessionJsonReference.h"

#include "core/Text.h"

#include <cmath>

namespace testsupport::reference {

using core::JsonDecodeError;
using core::OrderedJson;
using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
namespace json = core::json;

namespace {

// A date is written as the bare number in its `seconds`; dateFrom and optionalDate read it back as
// a double.
OrderedJson dateJson(core::Date d) { return json::number<OrderedJson>(d.seconds); }

core::Date dateFrom(const core::Json& j, const char* key) { return core::Date(json::required<double>(j, key)); }
std::optional<core::Date> optionalDate(const core::Json& j, const char* key) {
    if (auto v = json::optional<double>(j, key)) return core::Date(*v);
    return std::nullopt;
}

OrderedJson stringList(const QStringList& list) {
    OrderedJson a = OrderedJson::array();
    for (const QString& s : list) a.push_back(s.toStdString());
    return a;
}

QStringList stringListFrom(const core::Json& j, const char* key) {
    QStringList out;
    // The false marks the key as optional: without it the pointer is null and the result is an
    // empty list. Elements are converted under the list's own key, as they have none.
    if (const core::Json* a = json::array(j, key, false))
        for (const auto& v : *a) out.push_back(json::as<QString>(v, key));
    return out;
}

// The element type picks the toJson overload among those declared in the header. Order is kept,
// and an empty vector gives an empty array rather than no key.
template <class T>
OrderedJson listJson(const std::vector<T>& list) {
    OrderedJson a = OrderedJson::array();
    for (const T& v : list) a.push_back(toJson(v));
    return a;
}

// `isRequired` settles whether a missing key is an error or an empty vector. An exception from
// `decode` on one element abandons the whole list, so no partial result comes back.
template <class T, class Decode>
std::vector<T> listFrom(const core::Json& j, const char* key, bool isRequired, Decode decode) {
    std::vector<T> out;
    if (const core::Json* a = json::array(j, key, isRequired)) {
        out.reserve(a->size());
        for (const auto& v : *a) out.push_back(decode(v));
    }
    return out;
}

// Takes the value itself, so it serves both a segment's single track and the elements of a
// session's list; `key` is only there to name the failure.
Session::Track trackFrom(const core::Json& v, const char* key) {
    auto t = Session::trackFromRaw(json::as<QString>(v, key));
    if (!t) throw JsonDecodeError(key, "unknown track");
    return *t;
}

QString defaultSpeaker(Session::Track track) {
    return track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// The older "start", in seconds, as milliseconds: halves round away from zero.
std::int64_t legacyStartMs(double seconds) {
    // For example, 0.0625 s is 62.5 ms and becomes 63, and -0.0625 s becomes -63.
    double ms = std::round(seconds * 1000.0);
    // The limits are -2^63 and 2^63 as doubles. The lower one still fits in an int64 and the upper
    // one doesn't, hence `<` on one side and `>=` on the other. The test must come before the
    // cast, which is undefined for NaN, infinity or a value out of range.
    if (!std::isfinite(ms) || ms < -9.2233720368547758e18 || ms >= 9.2233720368547758e18)
        throw JsonDecodeError("start", "out of range");
    return std::int64_t(ms);
}

}  // namespace

// ---- segment -----------------------------------------------------------------

OrderedJson toJson(const Session::Segment& s) {
    OrderedJson j = OrderedJson::object();
    j["id"] = core::text::uuidText(s.id).toStdString();
    j["track"] = Session::rawValue(s.track).toStdString();
    j["speaker"] = s.speaker.toStdString();
    j["text"] = s.text.toStdString();
    j["startMs"] = s.startMs;
    j["endMs"] = s.endMs;
    // Unset words write no key, while a set but empty list writes an empty array; segmentFromJson
    // keeps the two apart in the same way.
    if (s.words) {
        OrderedJson a = OrderedJson::array();
        for (const Session::WordTiming& w : *s.words) {
            OrderedJson o = OrderedJson::object();
            o["text"] = w.text.toStdString();
            o["startMs"] = w.startMs;
            o["endMs"] = w.endMs;
            a.push_back(std::move(o));
        }
        j["words"] = std::move(a);
    }
    if (s.speakerId) j["speakerId"] = *s.speakerId;
    if (s.personId) j["personId"] = s.personId->toStdString();
    return j;
}

Session::Segment segmentFromJson(const core::Json& j) {
    Session::Segment s;
    if (auto idText = json::optional<QString>(j, "id")) {
        auto id = core::text::parseUuid(*idText);
        if (!id) throw JsonDecodeError("id", "malformed UUID");
        s.id = *id;
    } else {
        // A segment without an id gets a random one, so decoding the same text twice gives
        // segments with different ids. An id that is present but malformed is an error instead.
        s.id = QUuid::createUuid();
    }
    const core::Json* track = json::field(j, "track");
    if (!track) throw JsonDecodeError("track", "missing required key");
    s.track = trackFrom(*track, "track");
    s.text = json::required<QString>(j, "text");
    // The track has to be decoded by now, because it chooses the fallback name: "You" for the
    // `you` track, "Them" for any other.
    s.speaker = json::valueOr<QString>(j, "speaker", defaultSpeaker(s.track));
    // "startMs" wins when both forms are present, and "start" is then not looked at. With only
    // "start": 2.5 the segment starts at 2500; with neither it starts at 0.
    if (auto ms = json::optional<std::int64_t>(j, "startMs")) {
        s.startMs = *ms;
    } else if (auto seconds = json::optional<double>(j, "start")) {
        s.startMs = legacyStartMs(*seconds);
    } else {
        s.startMs = 0;
    }
    // Without an end the segment has zero length, which needs startMs settled first: a start of
    // 2500 gives an end of 2500.
    s.endMs = json::valueOr<std::int64_t>(j, "endMs", s.startMs);
    if (const core::Json* words = json::array(j, "words", false)) {
        std::vector<Session::WordTiming> list;
        list.reserve(words->size());
        // Words have no defaults: all three keys are required of each, and one bad word fails the
        // whole segment.
        for (const auto& w : *words)
            list.push_back({json::required<QString>(w, "text"), json::required<std::int64_t>(w, "startMs"),
                            json::required<std::int64_t>(w, "endMs")});
        s.words = std::move(list);
    }
    s.speakerId = json::optional<std::int64_t>(j, "speakerId");
    s.personId = json::optional<QString>(j, "personId");
    return s;
}

// ---- shared note -------------------------------------------------------------

OrderedJson toJson(const Session::SharedNote& n) {
    OrderedJson j = OrderedJson::object();
    j["noteId"] = n.noteId.toStdString();
    j["url"] = n.url.toStdString();
    j["ttlPreset"] = n.ttlPreset.toStdString();
    // Only the expiry may be missing from a note; sharedNoteFromJson then leaves it unset, but
    // requires every other key.
    if (n.expiresAt) j["expiresAt"] = dateJson(*n.expiresAt);
    j["publishedAt"] = dateJson(n.publishedAt);
    return j;
}

Session::SharedNote sharedNoteFromJson(const core::Json& j) {
    Session::SharedNote n;
    n.noteId = json::required<QString>(j, "noteId");
    n.url = json::required<QString>(j, "url");
    n.ttlPreset = json::required<QString>(j, "ttlPreset");
    n.expiresAt = optionalDate(j, "expiresAt");
    n.publishedAt = dateFrom(j, "publishedAt");
    return n;
}

// ---- participant and attribution ---------------------------------------------------

OrderedJson toJson(const Participant& p) {
    OrderedJson j = OrderedJson::object();
    j["name"] = p.name;
    if (p.email) j["email"] = *p.email;
    j["role"] = Participant::rawValue(p.role);
    if (p.rsvp) j["rsvp"] = Participant::rawValue(*p.rsvp);
    j["organizer"] = p.organizer;
    j["optional"] = p.optional;
    return j;
}

Participant participantFromJson(const core::Json& j) {
    Participant p;
    p.name = json::required<QString>(j, "name");
    p.email = json::optional<QString>(j, "email");
    auto role = Participant::roleFromRaw(json::required<QString>(j, "role"));
    if (!role) throw JsonDecodeError("role", "unknown role");
    p.role = *role;
    // A missing rsvp stays unset, but a text that rsvpFromRaw doesn't know is an error, so it
    // can't pass for a missing one.
    if (auto raw = json::optional<QString>(j, "rsvp")) {
        p.rsvp = Participant::rsvpFromRaw(*raw);
        if (!p.rsvp) throw JsonDecodeError("rsvp", "unknown rsvp");
    }
    p.organizer = json::required<bool>(j, "organizer");
    p.optional = json::required<bool>(j, "optional");
    return p;
}

OrderedJson toJson(const SpeakerAttribution& a) {
    OrderedJson j = OrderedJson::object();
    j["speakerId"] = a.speakerId;
    j["name"] = a.name;
    if (a.email) j["email"] = *a.email;
    j["source"] = SpeakerAttribution::rawValue(a.source);
    j["state"] = SpeakerAttribution::rawValue(a.state);
    if (a.confidence) j["confidence"] = *a.confidence;
    if (a.evidence) j["evidence"] = *a.evidence;
    return j;
}

SpeakerAttribution attributionFromJson(const core::Json& j) {
    SpeakerAttribution a;
    a.speakerId = json::required<std::int64_t>(j, "speakerId");
    a.name = json::required<QString>(j, "name");
    a.email = json::optional<QString>(j, "email");
    // Source and state are both required and have no fallback value, unlike the email, confidence
    // and evidence below, which may stay unset.
    auto source = SpeakerAttribution::sourceFromRaw(json::required<QString>(j, "source"));
    if (!source) throw JsonDecodeError("source", "unknown source");
    a.source = *source;
    auto state = SpeakerAttribution::stateFromRaw(json::required<QString>(j, "state"));
    if (!state) throw JsonDecodeError("state", "unknown state");
    a.state = *state;
    a.confidence = json::optional<double>(j, "confidence");
    a.evidence = json::optional<QString>(j, "evidence");
    return a;
}

// ---- session -----------------------------------------------------------------

OrderedJson toJson(const Session& s) {
    // OrderedJson keeps keys in the order they are inserted, so the order of these statements is
    // the order in the output text. Moving one changes the bytes even though sessionFromJson,
    // which looks keys up by name, would read the same session.
    OrderedJson j = OrderedJson::object();
    j["id"] = s.id.toStdString();
    j["sourceType"] = Session::rawValue(s.sourceType).toStdString();
    j["title"] = s.title.toStdString();
    j["createdAt"] = dateJson(s.createdAt);
    OrderedJson trackList = OrderedJson::array();
    for (Session::Track t : s.tracks) trackList.push_back(Session::rawValue(t).toStdString());
    j["tracks"] = std::move(trackList);
    j["segments"] = listJson(s.segments.toVector());
    if (s.summary) j["summary"] = s.summary->toStdString();
    if (s.summaryError) j["summaryError"] = s.summaryError->toStdString();
    // Notes, lists and flags are written even when empty or false; only the optional members can
    // be absent from the output.
    j["notes"] = s.notes.toStdString();
    if (s.templateID) j["templateID"] = s.templateID->toStdString();
    j["attendees"] = stringList(s.attendees);
    j["participants"] = listJson(s.participants);
    j["speakerAttributions"] = listJson(s.speakerAttributions);
    j["dismissedAttributions"] = listJson(s.dismissedAttributions);
    if (s.calendarEventID) j["calendarEventID"] = s.calendarEventID->toStdString();
    if (s.agenda) j["agenda"] = s.agenda->toStdString();
    if (s.endedAt) j["endedAt"] = dateJson(*s.endedAt);
    if (s.appBundleID) j["appBundleID"] = s.appBundleID->toStdString();
    j["editedAt"] = dateJson(s.editedAt);
    j["editDeviceId"] = s.editDeviceId.toStdString();
    if (s.recurringEventID) j["recurringEventID"] = s.recurringEventID->toStdString();
    j["diagnostics"] = stringList(s.diagnostics);
    if (s.sharedNote) j["sharedNote"] = toJson(*s.sharedNote);
    j["titleEdited"] = s.titleEdited;
    j["incognito"] = s.incognito;
    j["transcribedInCloud"] = s.transcribedInCloud;
    return j;
}

Session sessionFromJson(const core::Json& j) {
    Session s;
    s.id = json::required<QString>(j, "id");
    auto source = Session::sourceTypeFromRaw(json::required<QString>(j, "sourceType"));
    if (!source) throw JsonDecodeError("sourceType", "unknown source type");
    s.sourceType = *source;
    s.title = json::required<QString>(j, "title");
    s.createdAt = dateFrom(j, "createdAt");
    // The true makes the key required, so the pointer is used without the null test that the
    // optional lists get. One unknown track fails the session.
    for (const auto& t : *json::array(j, "tracks", true)) s.tracks.push_back(trackFrom(t, "tracks"));
    s.segments = listFrom<Session::Segment>(j, "segments", true, segmentFromJson);
    s.summary = json::optional<QString>(j, "summary");
    s.summaryError = json::optional<QString>(j, "summaryError");
    s.notes = json::valueOr<QString>(j, "notes", QString());
    s.templateID = json::optional<QString>(j, "templateID");
    s.attendees = stringListFrom(j, "attendees");
    // These three lists may be missing and are then empty, whereas "tracks" and "segments" must be
    // present even when they hold nothing.
    s.participants = listFrom<Participant>(j, "participants", false, participantFromJson);
    s.speakerAttributions = listFrom<SpeakerAttribution>(j, "speakerAttributions", false, attributionFromJson);
    s.dismissedAttributions = listFrom<SpeakerAttribution>(j, "dismissedAttributions", false, attributionFromJson);
    s.calendarEventID = json::optional<QString>(j, "calendarEventID");
    s.recurringEventID = json::optional<QString>(j, "recurringEventID");
    s.agenda = json::optional<QString>(j, "agenda");
    s.endedAt = optionalDate(j, "endedAt");
    // Falls back on the creation date, so createdAt must be decoded first. A record created at 100
    // with no "editedAt" gets 100, and encoding it again writes that key out.
    s.editedAt = optionalDate(j, "editedAt").value_or(s.createdAt);
    s.editDeviceId = json::valueOr<QString>(j, "editDeviceId", QString());
    s.appBundleID = json::optional<QString>(j, "appBundleID");
    s.diagnostics = stringListFrom(j, "diagnostics");
    // A note that is present must decode in full; a key missing inside it fails the session rather
    // than dropping the note.
    if (const core::Json* note = json::field(j, "sharedNote")) s.sharedNote = sharedNoteFromJson(*note);
    // A record without these flags reads as false for each, and toJson then writes them
    // explicitly.
    s.titleEdited = json::valueOr<bool>(j, "titleEdited", false);
    s.incognito = json::valueOr<bool>(j, "incognito", false);
    s.transcribedInCloud = json::valueOr<bool>(j, "transcribedInCloud", false);
    return s;
}

}  // namespace testsupport::reference
