#include "sessions/Session.h"

#include "core/Text.h"

#include <cmath>

namespace sessions {

using core::JsonDecodeError;
using core::OrderedJson;
namespace json = core::json;

namespace {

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
    if (const core::Json* a = json::array(j, key, false))
        for (const auto& v : *a) out.push_back(json::as<QString>(v, key));
    return out;
}

template <class T>
OrderedJson listJson(const std::vector<T>& list) {
    OrderedJson a = OrderedJson::array();
    for (const T& v : list) a.push_back(v.toJson());
    return a;
}

template <class T>
std::vector<T> listFrom(const core::Json& j, const char* key, bool isRequired) {
    std::vector<T> out;
    if (const core::Json* a = json::array(j, key, isRequired)) {
        out.reserve(a->size());
        for (const auto& v : *a) out.push_back(T::fromJson(v));
    }
    return out;
}

}  // namespace

// ---- enumerations ----------------------------------------------------------

QString Session::rawValue(Track track) { return track == Track::you ? QStringLiteral("you") : QStringLiteral("them"); }

std::optional<Session::Track> Session::trackFromRaw(const QString& raw) {
    if (raw == QLatin1String("you")) return Track::you;
    if (raw == QLatin1String("them")) return Track::them;
    return std::nullopt;
}

QString Session::rawValue(SourceType type) {
    return type == SourceType::externalMeeting ? QStringLiteral("external-meeting") : QStringLiteral("quillmere-call");
}

std::optional<Session::SourceType> Session::sourceTypeFromRaw(const QString& raw) {
    if (raw == QLatin1String("external-meeting")) return SourceType::externalMeeting;
    if (raw == QLatin1String("quillmere-call")) return SourceType::quillmereCall;
    return std::nullopt;
}

static Session::Track trackFrom(const core::Json& v, const char* key) {
    auto t = Session::trackFromRaw(json::as<QString>(v, key));
    if (!t) throw JsonDecodeError(key, "unknown track");
    return *t;
}

static QString defaultSpeaker(Session::Track track) {
    return track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// The older "start", in seconds, as milliseconds: halves round away from zero.
static std::int64_t legacyStartMs(double seconds) {
    double ms = std::round(seconds * 1000.0);
    if (!std::isfinite(ms) || ms < -9.2233720368547758e18 || ms >= 9.2233720368547758e18)
        throw JsonDecodeError("start", "out of range");
    return std::int64_t(ms);
}

// ---- segment -----------------------------------------------------------------

OrderedJson Session::Segment::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["id"] = core::text::uuidText(id).toStdString();
    j["track"] = rawValue(track).toStdString();
    j["speaker"] = speaker.toStdString();
    j["text"] = text.toStdString();
    j["startMs"] = startMs;
    j["endMs"] = endMs;
    if (words) {
        OrderedJson a = OrderedJson::array();
        for (const WordTiming& w : *words) {
            OrderedJson o = OrderedJson::object();
            o["text"] = w.text.toStdString();
            o["startMs"] = w.startMs;
            o["endMs"] = w.endMs;
            a.push_back(std::move(o));
        }
        j["words"] = std::move(a);
    }
    if (speakerId) j["speakerId"] = *speakerId;
    if (personId) j["personId"] = personId->toStdString();
    return j;
}

Session::Segment Session::Segment::fromJson(const core::Json& j) {
    Segment s;
    if (auto idText = json::optional<QString>(j, "id")) {
        auto id = core::text::parseUuid(*idText);
        if (!id) throw JsonDecodeError("id", "malformed UUID");
        s.id = *id;
    } else {
        s.id = QUuid::createUuid();
    }
    const core::Json* track = json::field(j, "track");
    if (!track) throw JsonDecodeError("track", "missing required key");
    s.track = trackFrom(*track, "track");
    s.text = json::required<QString>(j, "text");
    s.speaker = json::valueOr<QString>(j, "speaker", defaultSpeaker(s.track));
    if (auto ms = json::optional<std::int64_t>(j, "startMs")) {
        s.startMs = *ms;
    } else if (auto seconds = json::optional<double>(j, "start")) {
        s.startMs = legacyStartMs(*seconds);
    } else {
        s.startMs = 0;
    }
    s.endMs = json::valueOr<std::int64_t>(j, "endMs", s.startMs);
    if (const core::Json* words = json::array(j, "words", false)) {
        std::vector<WordTiming> list;
        list.reserve(words->size());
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

OrderedJson Session::SharedNote::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["noteId"] = noteId.toStdString();
    j["url"] = url.toStdString();
    j["ttlPreset"] = ttlPreset.toStdString();
    if (expiresAt) j["expiresAt"] = dateJson(*expiresAt);
    j["publishedAt"] = dateJson(publishedAt);
    return j;
}

Session::SharedNote Session::SharedNote::fromJson(const core::Json& j) {
    SharedNote n;
    n.noteId = json::required<QString>(j, "noteId");
    n.url = json::required<QString>(j, "url");
    n.ttlPreset = json::required<QString>(j, "ttlPreset");
    n.expiresAt = optionalDate(j, "expiresAt");
    n.publishedAt = dateFrom(j, "publishedAt");
    return n;
}

// ---- session -----------------------------------------------------------------

Session Session::makeNew(core::Date now, const QString& editDeviceId, bool incognito) {
    Session s;
    s.id = core::text::newUuidText();
    s.createdAt = now;
    s.editedAt = now;
    s.editDeviceId = editDeviceId;
    s.tracks = {Track::you, Track::them};
    s.incognito = incognito;
    return s;
}

bool Session::isBlank() const {
    for (const Segment& s : segments)
        if (!core::text::isBlank(s.text)) return false;
    if (!core::text::isBlank(notes)) return false;
    if (summary && !core::text::isBlank(*summary)) return false;
    if (titleEdited) return false;
    return !sharedNote.has_value();
}

bool Session::wasTranscribedInCloud() const {
    if (transcribedInCloud) return true;
    for (const QString& line : diagnostics)
        if (line.contains(QLatin1String("Muse You: stream open")) ||
            line.contains(QLatin1String("Muse Them: stream open")))
            return true;
    return false;
}

QStringList Session::candidateNames() const {
    if (participants.empty()) return attendees;
    QStringList names;
    for (const Participant& p : Participant::byLikelihood(participants)) names.push_back(p.name);
    return names;
}

OrderedJson Session::toJson() const {
    OrderedJson j = OrderedJson::object();
    j["id"] = id.toStdString();
    j["sourceType"] = rawValue(sourceType).toStdString();
    j["title"] = title.toStdString();
    j["createdAt"] = dateJson(createdAt);
    OrderedJson trackList = OrderedJson::array();
    for (Track t : tracks) trackList.push_back(rawValue(t).toStdString());
    j["tracks"] = std::move(trackList);
    j["segments"] = listJson(segments);
    if (summary) j["summary"] = summary->toStdString();
    if (summaryError) j["summaryError"] = summaryError->toStdString();
    j["notes"] = notes.toStdString();
    if (templateID) j["templateID"] = templateID->toStdString();
    j["attendees"] = stringList(attendees);
    j["participants"] = listJson(participants);
    j["speakerAttributions"] = listJson(speakerAttributions);
    j["dismissedAttributions"] = listJson(dismissedAttributions);
    if (calendarEventID) j["calendarEventID"] = calendarEventID->toStdString();
    if (agenda) j["agenda"] = agenda->toStdString();
    if (endedAt) j["endedAt"] = dateJson(*endedAt);
    if (appBundleID) j["appBundleID"] = appBundleID->toStdString();
    j["editedAt"] = dateJson(editedAt);
    j["editDeviceId"] = editDeviceId.toStdString();
    if (recurringEventID) j["recurringEventID"] = recurringEventID->toStdString();
    j["diagnostics"] = stringList(diagnostics);
    if (sharedNote) j["sharedNote"] = sharedNote->toJson();
    j["titleEdited"] = titleEdited;
    j["incognito"] = incognito;
    j["transcribedInCloud"] = transcribedInCloud;
    return j;
}

Session Session::fromJson(const core::Json& j) {
    Session s;
    s.id = json::required<QString>(j, "id");
    auto source = sourceTypeFromRaw(json::required<QString>(j, "sourceType"));
    if (!source) throw JsonDecodeError("sourceType", "unknown source type");
    s.sourceType = *source;
    s.title = json::required<QString>(j, "title");
    s.createdAt = dateFrom(j, "createdAt");
    for (const auto& t : *json::array(j, "tracks", true)) s.tracks.push_back(trackFrom(t, "tracks"));
    s.segments = listFrom<Segment>(j, "segments", true);
    s.summary = json::optional<QString>(j, "summary");
    s.summaryError = json::optional<QString>(j, "summaryError");
    s.notes = json::valueOr<QString>(j, "notes", QString());
    s.templateID = json::optional<QString>(j, "templateID");
    s.attendees = stringListFrom(j, "attendees");
    s.participants = listFrom<Participant>(j, "participants", false);
    s.speakerAttributions = listFrom<SpeakerAttribution>(j, "speakerAttributions", false);
    s.dismissedAttributions = listFrom<SpeakerAttribution>(j, "dismissedAttributions", false);
    s.calendarEventID = json::optional<QString>(j, "calendarEventID");
    s.recurringEventID = json::optional<QString>(j, "recurringEventID");
    s.agenda = json::optional<QString>(j, "agenda");
    s.endedAt = optionalDate(j, "endedAt");
    s.editedAt = optionalDate(j, "editedAt").value_or(s.createdAt);
    s.editDeviceId = json::valueOr<QString>(j, "editDeviceId", QString());
    s.appBundleID = json::optional<QString>(j, "appBundleID");
    s.diagnostics = stringListFrom(j, "diagnostics");
    if (const core::Json* note = json::field(j, "sharedNote")) s.sharedNote = SharedNote::fromJson(*note);
    s.titleEdited = json::valueOr<bool>(j, "titleEdited", false);
    s.incognito = json::valueOr<bool>(j, "incognito", false);
    s.transcribedInCloud = json::valueOr<bool>(j, "transcribedInCloud", false);
    return s;
}

// ---- text form -------------------------------------------------------------------
// The rules above, read from and written to text without a DOM. Member tables
// list keys in the order the fromJson functions consult them, so that the
// first failure is the same.

using json::Need;

static void read(json::Reader& r, Session::Track& v, const char* key) {
    json::readEnum(r, v, key, &Session::trackFromRaw, "unknown track");
}
static void read(json::Reader& r, Session::SourceType& v, const char* key) {
    json::readEnum(r, v, key, &Session::sourceTypeFromRaw, "unknown source type");
}
static void write(json::Writer& w, Session::Track v) { w.string(Session::rawValue(v)); }
static void write(json::Writer& w, Session::SourceType v) { w.string(Session::rawValue(v)); }

static constexpr json::Member<Session::WordTiming> kWordMembers[] = {
    {"text", Need::required, json::into<&Session::WordTiming::text>},
    {"startMs", Need::required, json::into<&Session::WordTiming::startMs>},
    {"endMs", Need::required, json::into<&Session::WordTiming::endMs>},
};

Session::WordTiming Session::WordTiming::read(json::Reader& r) {
    WordTiming w;
    json::readObject(r, w, kWordMembers);
    return w;
}

void Session::WordTiming::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "text", text);
    json::member(w, "startMs", startMs);
    json::member(w, "endMs", endMs);
    w.endObject();
}

namespace {
// A segment being read, with the legacy start kept aside until it is known
// whether "startMs" was there.
struct SegmentDraft : Session::Segment {
    // Copying a blank segment spares drawing a random id that "id" then replaces.
    SegmentDraft() : Segment(blank()) {}
    static const Segment& blank() {
        static const Segment segment;
        return segment;
    }
    std::int64_t legacyStartMs = 0;
};

void readLegacyStart(json::Reader& r, SegmentDraft& s, const char* key) {
    std::optional<double> seconds;
    json::readMember(r, seconds, key);
    if (seconds) s.legacyStartMs = legacyStartMs(*seconds);
}
}  // namespace

static constexpr json::Member<SegmentDraft> kSegmentMembers[] = {
    {"id", Need::optional, json::into<&SegmentDraft::id>},
    {"track", Need::required, json::into<&SegmentDraft::track>},
    {"text", Need::required, json::into<&SegmentDraft::text>},
    {"speaker", Need::optional, json::into<&SegmentDraft::speaker>},
    {"startMs", Need::optional, json::into<&SegmentDraft::startMs>},
    {"start", Need::optional, readLegacyStart, "startMs"},
    {"endMs", Need::optional, json::into<&SegmentDraft::endMs>},
    {"words", Need::optional, json::into<&SegmentDraft::words>},
    {"speakerId", Need::optional, json::into<&SegmentDraft::speakerId>},
    {"personId", Need::optional, json::into<&SegmentDraft::personId>},
};

Session::Segment Session::Segment::read(json::Reader& r) {
    SegmentDraft s;
    const auto got = json::readObject(r, s, kSegmentMembers);
    if (!got.has("id")) s.id = QUuid::createUuid();
    if (!got.has("speaker")) s.speaker = defaultSpeaker(s.track);
    if (!got.has("startMs")) s.startMs = got.has("start") ? s.legacyStartMs : 0;
    if (!got.has("endMs")) s.endMs = s.startMs;
    return Segment(std::move(s));
}

void Session::Segment::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "id", id);
    json::member(w, "track", track);
    json::member(w, "speaker", speaker);
    json::member(w, "text", text);
    json::member(w, "startMs", startMs);
    json::member(w, "endMs", endMs);
    json::member(w, "words", words);
    json::member(w, "speakerId", speakerId);
    json::member(w, "personId", personId);
    w.endObject();
}

static constexpr json::Member<Session::SharedNote> kSharedNoteMembers[] = {
    {"noteId", Need::required, json::into<&Session::SharedNote::noteId>},
    {"url", Need::required, json::into<&Session::SharedNote::url>},
    {"ttlPreset", Need::required, json::into<&Session::SharedNote::ttlPreset>},
    {"expiresAt", Need::optional, json::into<&Session::SharedNote::expiresAt>},
    {"publishedAt", Need::required, json::into<&Session::SharedNote::publishedAt>},
};

Session::SharedNote Session::SharedNote::read(json::Reader& r) {
    SharedNote n;
    json::readObject(r, n, kSharedNoteMembers);
    return n;
}

void Session::SharedNote::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "noteId", noteId);
    json::member(w, "url", url);
    json::member(w, "ttlPreset", ttlPreset);
    json::member(w, "expiresAt", expiresAt);
    json::member(w, "publishedAt", publishedAt);
    w.endObject();
}

static constexpr json::Member<Session> kSessionMembers[] = {
    {"id", Need::required, json::into<&Session::id>},
    {"sourceType", Need::required, json::into<&Session::sourceType>},
    {"title", Need::required, json::into<&Session::title>},
    {"createdAt", Need::required, json::into<&Session::createdAt>},
    {"tracks", Need::required, json::into<&Session::tracks>},
    {"segments", Need::required, json::into<&Session::segments>},
    {"summary", Need::optional, json::into<&Session::summary>},
    {"summaryError", Need::optional, json::into<&Session::summaryError>},
    {"notes", Need::optional, json::into<&Session::notes>},
    {"templateID", Need::optional, json::into<&Session::templateID>},
    {"attendees", Need::optional, json::into<&Session::attendees>},
    {"participants", Need::optional, json::into<&Session::participants>},
    {"speakerAttributions", Need::optional, json::into<&Session::speakerAttributions>},
    {"dismissedAttributions", Need::optional, json::into<&Session::dismissedAttributions>},
    {"calendarEventID", Need::optional, json::into<&Session::calendarEventID>},
    {"recurringEventID", Need::optional, json::into<&Session::recurringEventID>},
    {"agenda", Need::optional, json::into<&Session::agenda>},
    {"endedAt", Need::optional, json::into<&Session::endedAt>},
    {"editedAt", Need::optional, json::into<&Session::editedAt>},
    {"editDeviceId", Need::optional, json::into<&Session::editDeviceId>},
    {"appBundleID", Need::optional, json::into<&Session::appBundleID>},
    {"diagnostics", Need::optional, json::into<&Session::diagnostics>},
    {"sharedNote", Need::optional, json::into<&Session::sharedNote>},
    {"titleEdited", Need::optional, json::into<&Session::titleEdited>},
    {"incognito", Need::optional, json::into<&Session::incognito>},
    {"transcribedInCloud", Need::optional, json::into<&Session::transcribedInCloud>},
};

Session Session::read(json::Reader& r) {
    Session s;
    const auto got = json::readObject(r, s, kSessionMembers);
    if (!got.has("editedAt")) s.editedAt = s.createdAt;
    return s;
}

void Session::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "id", id);
    json::member(w, "sourceType", sourceType);
    json::member(w, "title", title);
    json::member(w, "createdAt", createdAt);
    json::member(w, "tracks", tracks);
    json::member(w, "segments", segments);
    json::member(w, "summary", summary);
    json::member(w, "summaryError", summaryError);
    json::member(w, "notes", notes);
    json::member(w, "templateID", templateID);
    json::member(w, "attendees", attendees);
    json::member(w, "participants", participants);
    json::member(w, "speakerAttributions", speakerAttributions);
    json::member(w, "dismissedAttributions", dismissedAttributions);
    json::member(w, "calendarEventID", calendarEventID);
    json::member(w, "agenda", agenda);
    json::member(w, "endedAt", endedAt);
    json::member(w, "appBundleID", appBundleID);
    json::member(w, "editedAt", editedAt);
    json::member(w, "editDeviceId", editDeviceId);
    json::member(w, "recurringEventID", recurringEventID);
    json::member(w, "diagnostics", diagnostics);
    json::member(w, "sharedNote", sharedNote);
    json::member(w, "titleEdited", titleEdited);
    json::member(w, "incognito", incognito);
    json::member(w, "transcribedInCloud", transcribedInCloud);
    w.endObject();
}

std::string Session::toJsonText() const {
    json::Writer w;
    write(w);
    return w.take();
}

Session Session::fromJsonText(std::string_view text) {
    return json::decodeText(text, [](json::Reader& r) { return read(r); });
}

}  // namespace sessions
