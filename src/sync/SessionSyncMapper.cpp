/*
 * Turns a Session into the payload that is synced and turns a received payload back into a
 * Session. Outgoing notes take one of two parallel routes, payload() into a dictionary or
 * payloadText() straight into JSON text, and the helpers come in matching pairs that must agree on
 * keys and on when a key is left out. Incoming text goes through decode() and then session(),
 * which drops malformed list elements one at a time and consults the local copy. unknownFields()
 * extracts what later goes back in as the `preserving` argument, so its result has the shape of a
 * payload. No state is kept between calls apart from constant tables.
 */
#include "sync/SessionSyncMapper.h"

#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "core/Rfc3339.h"
#include "core/Text.h"
#include "sessions/EditStamp.h"
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/WireTranscript.h"

#include <QHash>
#include <QUuid>

#include <cmath>
#include <set>

namespace syncing {

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using Payload = SessionSyncMapper::Payload;

namespace {

// These keys have two uses: unknownFields() leaves them out of what it keeps, and payloadText()
// starts from them to decide which preserved keys not to copy. A newly modelled key has to be
// added here as well, or an older preserved value would be written a second time beside the new
// one.
const std::set<QString>& mapperKnownTopLevel() {
    static const std::set<QString> keys{QStringLiteral("kind"),         QStringLiteral("title"),
                                        QStringLiteral("titleEdited"),  QStringLiteral("startedAt"),
                                        QStringLiteral("endedAt"),      QStringLiteral("durationSec"),
                                        QStringLiteral("segments"),     QStringLiteral("transcript"),
                                        QStringLiteral("summary"),      QStringLiteral("summaryError"),
                                        QStringLiteral("notes"),        QStringLiteral("templateId"),
                                        QStringLiteral("call"),         QStringLiteral("meeting"),
                                        QStringLiteral("participants"), QStringLiteral("speakerAttributions")};
    return keys;
}
// Used both to strip the inner "meeting" object in unknownFields() and to hold back preserved keys
// when payloadText() writes that object, so the two sides stay in step.
const std::set<QString>& mapperKnownMeeting() {
    static const std::set<QString> keys{QStringLiteral("calendarEventId"), QStringLiteral("recurringEventId"),
                                        QStringLiteral("agenda"), QStringLiteral("appBundleId"),
                                        QStringLiteral("attendees")};
    return keys;
}
// payloadText() spells out the same single key when it writes the "call" object; a key added here
// belongs there too.
const std::set<QString>& mapperKnownCall() {
    static const std::set<QString> keys{QStringLiteral("callId")};
    return keys;
}

// ---- reading JSONValue ----------------------------------------------------------------------

const JSONValue* member(const Payload& object, const char* key) {
    // The pointer leads into the given object and holds only as long as that entry does. Null
    // means that the key is missing; a key with a value of another type is still found, and the
    // typed readers below turn it down.
    auto it = object.find(QLatin1StringView(key));
    return it == object.end() ? nullptr : &it->second;
}
// A value of the wrong type reads the same as a missing key: nothing is converted, so a title sent
// as the number 5 counts as no title.
std::optional<QString> stringAt(const Payload& object, const char* key) {
    const JSONValue* v = member(object, key);
    if (!v) return std::nullopt;
    if (const QString* s = std::get_if<QString>(&v->value())) return *s;
    return std::nullopt;
}
std::optional<double> numberAt(const Payload& object, const char* key) {
    const JSONValue* v = member(object, key);
    if (!v) return std::nullopt;
    if (const double* d = std::get_if<double>(&v->value())) return *d;
    return std::nullopt;
}
std::optional<bool> boolAt(const Payload& object, const char* key) {
    const JSONValue* v = member(object, key);
    if (!v) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&v->value())) return *b;
    return std::nullopt;
}
// Returns null for a missing key and for a value that is not an array, but a valid pointer for an
// empty array. session() relies on that difference to tell "not sent" from "sent as empty".
const JSONValue::Array* arrayAt(const Payload& object, const char* key) {
    const JSONValue* v = member(object, key);
    return v ? std::get_if<JSONValue::Array>(&v->value()) : nullptr;
}
const Payload* objectAt(const Payload& object, const char* key) {
    const JSONValue* v = member(object, key);
    return v ? std::get_if<Payload>(&v->value()) : nullptr;
}

// Three outcomes, because callers treat them differently: a transcript line without "endMs" gets a
// default, while one whose "endMs" cannot be represented is dropped. `out` is written only for
// `value`, so a default set beforehand survives the other two.
enum class IntegerRead { absent, unreadable, value };
// A JSON number as a 64-bit integer, truncated toward zero; a number that is
// not finite or lies outside the 64-bit range is unreadable.
IntegerRead integerAt(const Payload& object, const char* key, std::int64_t& out) {
    // numberAt() also gives nothing for a value that is not a number, so a "startMs" sent as a
    // string is reported as absent, not as unreadable.
    const std::optional<double> d = numberAt(object, key);
    if (!d) return IntegerRead::absent;
    // 1500.9 becomes 1500 and -1500.9 becomes -1500. NaN and infinity pass through trunc unchanged
    // and are caught by the test below.
    const double t = std::trunc(*d);
    // 2^63 is exactly representable; every double below it converts.
    if (!std::isfinite(t) || t < -9223372036854775808.0 || t >= 9223372036854775808.0) return IntegerRead::unreadable;
    // Converting a double outside the target range is undefined behaviour in C++, so this cast
    // depends on the range test before it.
    out = std::int64_t(t);
    return IntegerRead::value;
}

// ---- writing the dictionary -----------------------------------------------------------------

JSONValue text(const QString& s) { return JSONValue(s); }
// Out of line: GCC 12 sees the inlined variant construction of a nested
// object as maybe-uninitialized.
[[gnu::noinline]] JSONValue objectValue(Payload&& o) { return JSONValue(std::move(o)); }
[[gnu::noinline]] JSONValue arrayValue(JSONValue::Array&& a) { return JSONValue(std::move(a)); }
JSONValue number(double d) { return JSONValue(d); }

// Needs endedAt to be set; both callers test it first. The result is rounded to whole
// milliseconds: 12.34567 s becomes 12345.67, then 12346, then 12.346. Both writers call this, so
// they give the same duration.
double durationSeconds(const Session& s) {
    const double seconds = s.endedAt->secondsSince(s.createdAt);
    return std::round(seconds * 1000.0) / 1000.0;  // std::round: half away from zero
}

// The id is derived from the address on each write, with the lowercased address standing in when
// normalizedEmail() yields nothing. The readers of participants and attributions do not read it
// back, since it follows from "email".
QString personIdOf(const QString& email) {
    return QStringLiteral("email:") + Participant::normalizedEmail(email).value_or(core::text::lowercased(email));
}

// Dictionary counterpart of writeSegment(); a change to one needs the same change in the other.
// The line's id and track are not part of the payload, which is why segmentsFrom() has to recover
// them from the local copy.
JSONValue segmentValue(const Session::Segment& seg) {
    Payload o;
    o[QStringLiteral("speaker")] = text(seg.speaker);
    o[QStringLiteral("text")] = text(seg.text);
    o[QStringLiteral("startMs")] = number(double(seg.startMs));
    o[QStringLiteral("endMs")] = number(double(seg.endMs));
    // Word timings that are set but empty give an empty array, while unset ones give no key.
    // segmentsFrom() keeps the same distinction when reading.
    if (seg.words) {
        JSONValue::Array words;
        for (const Session::WordTiming& w : *seg.words) {
            Payload wo;
            wo[QStringLiteral("text")] = text(w.text);
            wo[QStringLiteral("startMs")] = number(double(w.startMs));
            wo[QStringLiteral("endMs")] = number(double(w.endMs));
            words.push_back(objectValue(std::move(wo)));
        }
        o[QStringLiteral("words")] = arrayValue(std::move(words));
    }
    if (seg.speakerId) o[QStringLiteral("speakerId")] = number(double(*seg.speakerId));
    if (seg.personId) o[QStringLiteral("personId")] = text(*seg.personId);
    return objectValue(std::move(o));
}

// Dictionary counterpart of writeParticipant(). The two flags are written only when true, because
// participantFrom() reads a missing flag as false.
JSONValue participantValue(const Participant& p) {
    Payload o;
    o[QStringLiteral("name")] = text(p.name);
    o[QStringLiteral("role")] = text(Participant::rawValue(p.role));
    if (p.email) {
        o[QStringLiteral("email")] = text(*p.email);
        o[QStringLiteral("personId")] = text(personIdOf(*p.email));
    }
    if (p.rsvp) o[QStringLiteral("rsvp")] = text(Participant::rawValue(*p.rsvp));
    if (p.organizer) o[QStringLiteral("organizer")] = JSONValue(true);
    if (p.optional) o[QStringLiteral("optional")] = JSONValue(true);
    return objectValue(std::move(o));
}

// Dictionary counterpart of writeAttribution(). Speaker, name, source and state are always present
// because attributionFrom() rejects an entry that lacks one of them; the remaining keys appear
// only when set.
JSONValue attributionValue(const SpeakerAttribution& a) {
    Payload o;
    o[QStringLiteral("speakerId")] = number(double(a.speakerId));
    o[QStringLiteral("name")] = text(a.name);
    o[QStringLiteral("source")] = text(SpeakerAttribution::rawValue(a.source));
    o[QStringLiteral("state")] = text(SpeakerAttribution::rawValue(a.state));
    if (a.email) {
        o[QStringLiteral("email")] = text(*a.email);
        o[QStringLiteral("personId")] = text(personIdOf(*a.email));
    }
    if (a.confidence) o[QStringLiteral("confidence")] = number(*a.confidence);
    if (a.evidence) o[QStringLiteral("evidence")] = text(*a.evidence);
    return objectValue(std::move(o));
}

// Erasing matters because the target may be a copy of a preserved payload: without it, a summary
// cleared here could live on in the output with its older text.
void setOrRemove(Payload& o, const char* key, const std::optional<QString>& value) {
    if (value)
        o[QString::fromLatin1(key)] = text(*value);
    else
        o.erase(QString::fromLatin1(key));
}

// ---- writing the text -----------------------------------------------------------------------

void writeSegment(core::json::Writer& w, const Session::Segment& seg) {
    // Text counterpart of segmentValue(): same keys, same conditions for the optional ones, but
    // integers go to the writer as integers without a detour through double.
    w.beginObject();
    w.key("speaker");
    w.string(seg.speaker);
    w.key("text");
    w.string(seg.text);
    w.key("startMs");
    w.integer(seg.startMs);
    w.key("endMs");
    w.integer(seg.endMs);
    if (seg.words) {
        w.key("words");
        w.beginArray();
        for (const Session::WordTiming& word : *seg.words) {
            w.beginObject();
            w.key("text");
            w.string(word.text);
            w.key("startMs");
            w.integer(word.startMs);
            w.key("endMs");
            w.integer(word.endMs);
            w.endObject();
        }
        w.endArray();
    }
    if (seg.speakerId) {
        w.key("speakerId");
        w.integer(*seg.speakerId);
    }
    if (seg.personId) {
        w.key("personId");
        w.string(*seg.personId);
    }
    w.endObject();
}

// Writing nothing is enough here, where the dictionary route has to erase: payloadText() holds the
// key back from the preserved copy, so an old value does not return.
void writeOptionalText(core::json::Writer& w, const char* key, const std::optional<QString>& value) {
    if (!value) return;
    w.key(key);
    w.string(*value);
}

// The address and the id derived from it go out together or not at all, as in participantValue()
// and attributionValue().
void writeEmail(core::json::Writer& w, const std::optional<QString>& email) {
    if (!email) return;
    w.key("email");
    w.string(*email);
    w.key("personId");
    w.string(personIdOf(*email));
}

void writeParticipant(core::json::Writer& w, const Participant& p) {
    w.beginObject();
    w.key("name");
    w.string(p.name);
    w.key("role");
    w.string(Participant::rawValue(p.role));
    writeEmail(w, p.email);
    if (p.rsvp) {
        w.key("rsvp");
        w.string(Participant::rawValue(*p.rsvp));
    }
    if (p.organizer) {
        w.key("organizer");
        w.boolean(true);
    }
    if (p.optional) {
        w.key("optional");
        w.boolean(true);
    }
    w.endObject();
}

void writeAttribution(core::json::Writer& w, const SpeakerAttribution& a) {
    w.beginObject();
    w.key("speakerId");
    w.integer(a.speakerId);
    w.key("name");
    w.string(a.name);
    w.key("source");
    w.string(SpeakerAttribution::rawValue(a.source));
    w.key("state");
    w.string(SpeakerAttribution::rawValue(a.state));
    writeEmail(w, a.email);
    if (a.confidence) {
        w.key("confidence");
        w.floating(*a.confidence);
    }
    writeOptionalText(w, "evidence", a.evidence);
    w.endObject();
}

// Preserved members of an object, except those named in `written`.
void writePreserved(core::json::Writer& w, const Payload* preserved, const std::set<QString>& written) {
    // A null dictionary means that there is nothing to carry over, so callers need not test for
    // it.
    if (!preserved) return;
    for (const auto& [key, value] : *preserved) {
        // A JSON object must not name one key twice, and the modelled part is already in the
        // output, so its value wins over the preserved one.
        if (written.contains(key)) continue;
        // The byte array has to be a named local: the string_view only points into it and would
        // dangle if toUtf8() were passed on as a temporary.
        const QByteArray utf8 = key.toUtf8();
        w.key(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        value.write(w);
    }
}

// ---- reading elements -----------------------------------------------------------------------

std::optional<Session::WordTiming> wordFrom(const JSONValue& value) {
    // A word needs its text and both times. If one is missing or unusable, just this word is lost;
    // the line around it stays.
    const Payload* o = std::get_if<Payload>(&value.value());
    if (!o) return std::nullopt;
    Session::WordTiming word;
    const std::optional<QString> t = stringAt(*o, "text");
    if (!t) return std::nullopt;
    word.text = *t;
    if (integerAt(*o, "startMs", word.startMs) != IntegerRead::value) return std::nullopt;
    if (integerAt(*o, "endMs", word.endMs) != IntegerRead::value) return std::nullopt;
    return word;
}

// Builds one participant, or nothing when no usable name is found, in which case the caller skips
// the entry and reads on. "handle" is consulted only when there is no "name" string, so {"handle":
// "ana"} gives the name "ana".
std::optional<Participant> participantFrom(const JSONValue& value) {
    const Payload* o = std::get_if<Payload>(&value.value());
    if (!o) return std::nullopt;
    Participant p;
    std::optional<QString> name = stringAt(*o, "name");
    if (!name) name = stringAt(*o, "handle");
    if (!name || name->isEmpty()) return std::nullopt;
    p.name = *name;
    const QString role = stringAt(*o, "role").value_or(QString());
    // A missing or unfamiliar role becomes attendee, so a role value that this code does not list
    // does not cost the participant.
    if (role == QLatin1String("self"))
        p.role = Participant::Role::self;
    else if (role == QLatin1String("peer"))
        p.role = Participant::Role::peer;
    else
        p.role = Participant::Role::attendee;
    // The address is normalized on the way in, and p.email stays unset when normalizedEmail()
    // yields nothing. The participant is kept in either case.
    if (const std::optional<QString> email = stringAt(*o, "email")) p.email = Participant::normalizedEmail(*email);
    if (const std::optional<QString> rsvp = stringAt(*o, "rsvp")) p.rsvp = Participant::rsvpFromRaw(*rsvp);
    p.organizer = boolAt(*o, "organizer").value_or(false);
    p.optional = boolAt(*o, "optional").value_or(false);
    return p;
}

// Stricter than participantFrom(): speaker number, name, source and state must be present, and the
// last two must be values the rules know. There is no default for them, so an entry with an
// unfamiliar state is dropped rather than read as another state.
std::optional<SpeakerAttribution> attributionFrom(const JSONValue& value) {
    const Payload* o = std::get_if<Payload>(&value.value());
    if (!o) return std::nullopt;
    SpeakerAttribution a;
    if (integerAt(*o, "speakerId", a.speakerId) != IntegerRead::value) return std::nullopt;
    const std::optional<QString> name = stringAt(*o, "name");
    const std::optional<QString> source = stringAt(*o, "source");
    const std::optional<QString> state = stringAt(*o, "state");
    if (!name || !source || !state) return std::nullopt;
    const std::optional<SpeakerAttribution::Source> src = SpeakerAttribution::sourceFromRaw(*source);
    const std::optional<SpeakerAttribution::State> st = SpeakerAttribution::stateFromRaw(*state);
    if (!src || !st) return std::nullopt;
    a.name = *name;
    a.source = *src;
    a.state = *st;
    if (const std::optional<QString> email = stringAt(*o, "email")) a.email = Participant::normalizedEmail(*email);
    a.confidence = numberAt(*o, "confidence");
    a.evidence = stringAt(*o, "evidence");
    return a;
}

// Suppose the local copy has lines A and B, both at 1000 ms from "Them", and three such lines
// arrive. The first takes A's id and track, the second takes B's, and the third keeps the id a new
// Segment starts with. `local` holds pointers into `existing`, which must not change during the
// call.
std::vector<Session::Segment> segmentsFrom(const JSONValue::Array& array, const Session* existing) {
    // Local lines at each start and speaker, in order: the n-th incoming line
    // there takes the identity of the n-th local one, so two lines never share an id.
    QHash<QPair<qint64, QString>, std::vector<const Session::Segment*>> local;
    if (existing && existing->segments.isLoaded())
        for (const Session::Segment& seg : existing->segments)
            local[QPair<qint64, QString>(seg.startMs, seg.speaker)].push_back(&seg);
    QHash<QPair<qint64, QString>, std::size_t> taken;
    std::vector<Session::Segment> out;
    out.reserve(array.size());
    for (const JSONValue& value : array) {
        const Payload* o = std::get_if<Payload>(&value.value());
        // Elements that are not objects, or that lack text or a usable start, are skipped one by
        // one, so the result can be shorter than the array. The start is required because it is
        // half of the key for finding the local line.
        if (!o) continue;
        const std::optional<QString> t = stringAt(*o, "text");
        if (!t) continue;
        std::int64_t startMs = 0;
        if (integerAt(*o, "startMs", startMs) != IntegerRead::value) continue;
        Session::Segment seg;
        seg.text = *t;
        seg.startMs = startMs;
        // The default has to be settled before the key is built, so that a line sent without a
        // speaker still matches a local line of "Them".
        seg.speaker = stringAt(*o, "speaker").value_or(QStringLiteral("Them"));
        const QPair<qint64, QString> key(startMs, seg.speaker);
        const auto sameStart = local.constFind(key);
        // operator[] creates the counter at zero the first time a key is seen. The reference stays
        // valid for this round because nothing else is inserted into `taken` before the next
        // element.
        std::size_t& used = taken[key];
        if (sameStart != local.cend() && used < sameStart->size()) {
            const Session::Segment* match = (*sameStart)[used++];
            seg.id = match->id;
            seg.track = match->track;
        } else {
            // Without a local line to copy from, the track is guessed from the speaker name: "You"
            // goes to the user's own track, and any other name goes to the other one.
            seg.track = seg.speaker == QLatin1String("You") ? Session::Track::you : Session::Track::them;
        }
        // Set first because integerAt() leaves it alone when "endMs" is absent, which gives a line
        // of zero length. An end that is present but out of range drops the line instead.
        seg.endMs = startMs;
        if (integerAt(*o, "endMs", seg.endMs) == IntegerRead::unreadable) continue;
        if (const JSONValue::Array* words = arrayAt(*o, "words")) {
            // Created before the loop so that an empty "words" array remains an empty list and
            // does not turn into "no timings".
            seg.words.emplace();
            for (const JSONValue& w : *words)
                if (std::optional<Session::WordTiming> word = wordFrom(w)) seg.words->push_back(std::move(*word));
        }
        std::int64_t speakerId = 0;
        const IntegerRead sid = integerAt(*o, "speakerId", speakerId);
        // An absent speaker number is normal and leaves the field unset; only a number that does
        // not fit into 64 bits drops the line.
        if (sid == IntegerRead::unreadable) continue;
        if (sid == IntegerRead::value) seg.speakerId = speakerId;
        seg.personId = stringAt(*o, "personId");
        out.push_back(std::move(seg));
    }
    return out;
}

// Keeps a suggestion that the user turned down here from coming back with the next payload. Only
// the suggested state is filtered, so an attribution in another state passes even if the same name
// was dismissed. A match needs the same speaker number and the same identity key, and dismissed
// entries without a name do not match anything.
bool dismissedLocally(const SpeakerAttribution& a, const Session* existing) {
    if (!existing || a.state != SpeakerAttribution::State::suggested) return false;
    const QString key = sessions::SpeakerAttributionRules::identityKey(a);
    for (const SpeakerAttribution& d : existing->dismissedAttributions)
        if (d.speakerId == a.speakerId && !d.name.isEmpty() && sessions::SpeakerAttributionRules::identityKey(d) == key)
            return true;
    return false;
}

}  // namespace

// ---- the payload ----------------------------------------------------------------------------

Payload SessionSyncMapper::payload(const Session& s, const Payload* preserving) {
    // The preserved copy is laid down first, and the modelled fields are then set or erased on
    // top, so modelled values win. payloadText() reaches the same result from the other side, by
    // writing its own keys and filtering the copy.
    Payload p = preserving ? *preserving : Payload{};
    const bool isCall = s.sourceType == Session::SourceType::quillmereCall;
    p[QStringLiteral("kind")] = text(isCall ? QStringLiteral("call") : QStringLiteral("meeting"));
    p[QStringLiteral("title")] = text(s.title);
    // When the flag is false the key is neither written nor erased, so a value in the preserved
    // copy stays. payloadText() does the same by taking the key out of `written`.
    if (s.titleEdited) p[QStringLiteral("titleEdited")] = JSONValue(true);
    p[QStringLiteral("startedAt")] = text(stamp(s.createdAt));
    if (s.endedAt) {
        p[QStringLiteral("endedAt")] = text(stamp(*s.endedAt));
        p[QStringLiteral("durationSec")] = number(durationSeconds(s));
    } else {
        // A note without an end must not inherit an end or a duration from the preserved copy.
        p.erase(QStringLiteral("endedAt"));
        p.erase(QStringLiteral("durationSec"));
    }
    const std::vector<Session::Segment> lines = s.segments.toVector();
    JSONValue::Array segments;
    for (const Session::Segment& seg : lines) segments.push_back(segmentValue(seg));
    p[QStringLiteral("segments")] = arrayValue(std::move(segments));
    p[QStringLiteral("transcript")] = text(sessions::wireTranscript(lines));
    // An empty list leaves the key as the preserved copy has it. If the key is then missing,
    // session() on the receiving side keeps the participants it already has.
    if (!s.participants.empty()) {
        JSONValue::Array participants;
        for (const Participant& x : s.participants) participants.push_back(participantValue(x));
        p[QStringLiteral("participants")] = arrayValue(std::move(participants));
    }
    JSONValue::Array attributions;
    for (const SpeakerAttribution& a : s.speakerAttributions) attributions.push_back(attributionValue(a));
    // Written even when empty: session() takes a missing key as "keep the local ones", so only an
    // empty array tells the receiver that there are none left.
    p[QStringLiteral("speakerAttributions")] = arrayValue(std::move(attributions));
    setOrRemove(p, "summary", s.summary);
    setOrRemove(p, "summaryError", s.summaryError);
    p[QStringLiteral("notes")] = text(s.notes);
    setOrRemove(p, "templateId", s.templateID);
    // Only the inner object of the note's own kind is rebuilt. A preserved object of the other
    // kind stays as it is, in both routes.
    const QString kindKey = isCall ? QStringLiteral("call") : QStringLiteral("meeting");
    Payload inner;
    // Starts from the preserved inner object so that its unmodelled keys survive. A preserved
    // value that is not an object is ignored and replaced.
    if (auto it = p.find(kindKey); it != p.end())
        if (const Payload* o = std::get_if<Payload>(&it->second.value())) inner = *o;
    if (isCall) {
        inner[QStringLiteral("callId")] = text(s.id);
    } else {
        setOrRemove(inner, "calendarEventId", s.calendarEventID);
        setOrRemove(inner, "recurringEventId", s.recurringEventID);
        setOrRemove(inner, "agenda", s.agenda);
        setOrRemove(inner, "appBundleId", s.appBundleID);
        JSONValue::Array attendees;
        for (const QString& name : s.attendees) attendees.push_back(text(name));
        inner[QStringLiteral("attendees")] = arrayValue(std::move(attendees));
    }
    p[kindKey] = objectValue(std::move(inner));
    return p;
}

std::string SessionSyncMapper::payloadText(const Session& s, const Payload* preserving) {
    const bool isCall = s.sourceType == Session::SourceType::quillmereCall;
    // The lines are written where they are, never copied: an hour holds about 900.
    const Session::Transcript& lines = s.segments;
    // What the modelled part writes or removes; the preserved copy fills the rest.
    std::set<QString> written = mapperKnownTopLevel();
    // These erasures follow payload() key by key: what it leaves untouched in the preserved copy
    // must be let through here. With titleEdited false and a preserved "titleEdited" of true, for
    // example, both routes give true.
    if (!s.titleEdited) written.erase(QStringLiteral("titleEdited"));
    if (s.participants.empty()) written.erase(QStringLiteral("participants"));
    written.erase(isCall ? QStringLiteral("meeting") : QStringLiteral("call"));

    core::json::Writer w;
    w.beginObject();
    w.key("kind");
    w.string(isCall ? std::string_view("call") : std::string_view("meeting"));
    w.key("title");
    w.string(s.title);
    if (s.titleEdited) {
        w.key("titleEdited");
        w.boolean(true);
    }
    w.key("startedAt");
    w.string(stamp(s.createdAt));
    if (s.endedAt) {
        w.key("endedAt");
        w.string(stamp(*s.endedAt));
        w.key("durationSec");
        w.floating(durationSeconds(s));
    }
    w.key("segments");
    w.beginArray();
    for (const Session::Segment& seg : lines) writeSegment(w, seg);
    w.endArray();
    w.key("transcript");
    w.string(sessions::wireTranscript(lines));
    if (!s.participants.empty()) {
        w.key("participants");
        w.beginArray();
        for (const Participant& x : s.participants) writeParticipant(w, x);
        w.endArray();
    }
    // The array is opened and closed even without entries, for the same reason as in payload(): a
    // missing key would make the receiver keep its old attributions.
    w.key("speakerAttributions");
    w.beginArray();
    for (const SpeakerAttribution& a : s.speakerAttributions) writeAttribution(w, a);
    w.endArray();
    writeOptionalText(w, "summary", s.summary);
    writeOptionalText(w, "summaryError", s.summaryError);
    w.key("notes");
    w.string(s.notes);
    writeOptionalText(w, "templateId", s.templateID);

    // Stays null when there is no preserved copy, when it lacks this key, or when the value is not
    // an object; writePreserved() then adds nothing.
    const Payload* preservedInner = nullptr;
    if (preserving)
        if (const JSONValue* v = member(*preserving, isCall ? "call" : "meeting"))
            preservedInner = std::get_if<Payload>(&v->value());
    w.key(isCall ? "call" : "meeting");
    w.beginObject();
    if (isCall) {
        w.key("callId");
        w.string(s.id);
        writePreserved(w, preservedInner, {QStringLiteral("callId")});
    } else {
        writeOptionalText(w, "calendarEventId", s.calendarEventID);
        writeOptionalText(w, "recurringEventId", s.recurringEventID);
        writeOptionalText(w, "agenda", s.agenda);
        writeOptionalText(w, "appBundleId", s.appBundleID);
        w.key("attendees");
        w.beginArray();
        for (const QString& name : s.attendees) w.string(name);
        w.endArray();
        // The full set of known keys is passed, including those of unset fields. A cleared agenda
        // is therefore not brought back from the preserved copy, which matches setOrRemove() in
        // payload().
        writePreserved(w, preservedInner, mapperKnownMeeting());
    }
    w.endObject();
    // Comes last so that `written` is complete: it includes the note's own kind key, whose
    // preserved members were merged into the inner object above and must not appear again.
    writePreserved(w, preserving, written);
    w.endObject();
    return w.take();
}

// Malformed text is reported by an empty result, with the reason in `why` if the caller passed
// one; `why` is left alone on success. Only JsonDecodeError is caught, so other exceptions reach
// the caller.
std::optional<Payload> SessionSyncMapper::decode(std::string_view text, QString* why) {
    try {
        core::json::Reader r(text);
        JSONValue value = JSONValue::read(r);
        r.finish();
        // The parsed value is a local that is about to be destroyed, so its object can be moved
        // out instead of copying the whole tree. The const_cast is there because value() is read
        // as const, while the variable itself is not.
        if (Payload* o = std::get_if<Payload>(&const_cast<JSONValue::Value&>(value.value()))) return std::move(*o);
        if (why) *why = QStringLiteral("the payload is not an object");
    } catch (const core::JsonDecodeError& e) {
        if (why) *why = QString::fromUtf8(e.what());
    }
    return std::nullopt;
}

// ---- reading a payload ----------------------------------------------------------------------

Session SessionSyncMapper::session(const Payload& p, const QString& sessionId, core::Date editedAt,
                                   const QString& editDeviceId, const Session* existing) {
    // Identity and edit stamp come from the arguments, not from the payload. For the rest, each
    // field has its own rule for a missing key: some fall back to the local copy, others are
    // cleared, depending on whether the sender drops the key when the field is empty.
    Session s;
    s.id = sessionId;
    s.editedAt = editedAt;
    s.editDeviceId = editDeviceId;
    // Only "call" makes a call; a missing or different kind is read as a meeting.
    s.sourceType = stringAt(p, "kind") == QStringLiteral("call") ? Session::SourceType::quillmereCall
                                                                 : Session::SourceType::externalMeeting;
    s.title = stringAt(p, "title").value_or(existing ? existing->title : QStringLiteral("Meeting"));
    // The sender writes this flag only when it is true, so a missing one says nothing and the
    // local mark stays.
    s.titleEdited = boolAt(p, "titleEdited").value_or(existing && existing->titleEdited);
    const std::optional<QString> started = stringAt(p, "startedAt");
    std::optional<core::Date> createdAt = started ? date(*started) : std::nullopt;
    // An unreadable start counts as a missing one. The order is the payload, then the local copy,
    // then the present moment, so createdAt is settled before the end is worked out from it.
    s.createdAt = createdAt ? *createdAt : (existing ? existing->createdAt : core::Date::now());
    const std::optional<QString> ended = stringAt(p, "endedAt");
    s.endedAt = ended ? date(*ended) : std::nullopt;
    // The duration only helps out when no readable end was sent: a start of 10:00:00 with a
    // duration of 90.5 gives an end of 10:01:30.5.
    if (!s.endedAt)
        if (const std::optional<double> duration = numberAt(p, "durationSec"))
            s.endedAt = s.createdAt.addingSeconds(*duration);

    // An array replaces the lines even when it is empty, with ids and tracks carried over by
    // segmentsFrom(). Local lines are reused only when the key is missing or not an array.
    if (const JSONValue::Array* segments = arrayAt(p, "segments"))
        s.segments = segmentsFrom(*segments, existing);
    else if (existing && existing->segments.isLoaded())
        s.segments = existing->segments;

    // No fallback to the local copy here: the sender removes these keys when the fields are unset,
    // so absence means cleared.
    s.summary = stringAt(p, "summary");
    s.summaryError = stringAt(p, "summaryError");
    s.notes = stringAt(p, "notes").value_or(QString());
    s.templateID = stringAt(p, "templateId");

    // What counts is that the array was sent, not how many entries could be read, so an empty
    // array clears the local participants.
    if (const JSONValue::Array* participants = arrayAt(p, "participants")) {
        for (const JSONValue& v : *participants)
            if (std::optional<Participant> x = participantFrom(v)) s.participants.push_back(std::move(*x));
    } else if (existing) {
        s.participants = existing->participants;
    }
    // Collected in a list of their own first, so that the dismissal filter below runs over
    // received and local attributions alike.
    std::vector<SpeakerAttribution> attributions;
    if (const JSONValue::Array* array = arrayAt(p, "speakerAttributions")) {
        for (const JSONValue& v : *array)
            if (std::optional<SpeakerAttribution> a = attributionFrom(v)) attributions.push_back(std::move(*a));
    } else if (existing) {
        attributions = existing->speakerAttributions;
    }
    for (SpeakerAttribution& a : attributions)
        if (!dismissedLocally(a, existing)) s.speakerAttributions.push_back(std::move(a));

    // A shared empty object lets a payload without "meeting" go through the same reads, which then
    // find nothing and leave the calendar fields and attendees empty.
    static const Payload noMeeting;
    const Payload* meetingObject = objectAt(p, "meeting");
    const Payload& meeting = meetingObject ? *meetingObject : noMeeting;
    s.calendarEventID = stringAt(meeting, "calendarEventId");
    s.recurringEventID = stringAt(meeting, "recurringEventId");
    s.agenda = stringAt(meeting, "agenda");
    s.appBundleID = stringAt(meeting, "appBundleId");
    if (const JSONValue::Array* attendees = arrayAt(meeting, "attendees"))
        for (const JSONValue& v : *attendees)
            if (const QString* name = std::get_if<QString>(&v.value())) s.attendees.push_back(*name);

    // The payload has no keys for these fields. Without the copy, receiving an edit from another
    // device would wipe them from the local note.
    if (existing) {
        s.tracks = existing->tracks;
        s.dismissedAttributions = existing->dismissedAttributions;
        s.diagnostics = existing->diagnostics;
        s.sharedNote = existing->sharedNote;
        s.incognito = existing->incognito;
        s.transcribedInCloud = existing->transcribedInCloud;
    } else {
        // A note seen here for the first time starts with both tracks, matching the two that
        // segmentsFrom() hands out by speaker name.
        s.tracks = {Session::Track::you, Session::Track::them};
    }
    return s;
}

// For {"title": "X", "color": "red", "meeting": {"agenda": "a", "room": "4"}} the result is
// {"color": "red", "meeting": {"room": "4"}}. The nesting is kept so that payload() and
// payloadText() can merge it back in the right place.
Payload SessionSyncMapper::unknownFields(const Payload& p) {
    Payload out;
    // "call" and "meeting" count as known, so this pass skips them whole; reduce() then adds back
    // only what is left of each.
    for (const auto& [key, value] : p)
        if (!mapperKnownTopLevel().contains(key)) out.emplace(key, value);
    const auto reduce = [&](const char* key, const std::set<QString>& known) {
        const Payload* inner = objectAt(p, key);
        if (!inner) return;
        Payload rest;
        for (const auto& [k, v] : *inner)
            if (!known.contains(k)) rest.emplace(k, v);
        // An empty remainder is not stored, so a fully modelled payload gives an empty dictionary.
        if (!rest.empty()) out.emplace(QString::fromLatin1(key), objectValue(std::move(rest)));
    };
    reduce("call", mapperKnownCall());
    reduce("meeting", mapperKnownMeeting());
    return out;
}

QString SessionSyncMapper::stamp(core::Date date) { return sessions::editStamp(date); }

std::optional<core::Date> SessionSyncMapper::date(QStringView text) { return core::parseRfc3339(text); }

}  // namespace syncing
