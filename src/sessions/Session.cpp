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
    s.speaker = json::valueOr<QString>(j, "speaker",
                                       s.track == Track::you ? QStringLiteral("You") : QStringLiteral("Them"));
    if (auto ms = json::optional<std::int64_t>(j, "startMs")) {
        s.startMs = *ms;
    } else if (auto seconds = json::optional<double>(j, "start")) {
        double ms = std::round(*seconds * 1000.0);  // halves away from zero
        if (!std::isfinite(ms) || ms < -9.2233720368547758e18 || ms >= 9.2233720368547758e18)
            throw JsonDecodeError("start", "out of range");
        s.startMs = std::int64_t(ms);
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
        if (line.contains(QLatin1String("Muse You: stream open")) || line.contains(QLatin1String("Muse Them: stream open")))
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

std::string Session::toJsonText() const { return json::dumpCompact(toJson()); }

Session Session::fromJsonText(std::string_view text) { return fromJson(json::parse(text)); }

}  // namespace sessions
