#include "sessions/Participant.h"

#include "core/Text.h"

#include <algorithm>

namespace sessions {

std::optional<Participant::Role> Participant::roleFromRaw(const QString& raw) {
    if (raw == QLatin1String("self")) return Role::self;
    if (raw == QLatin1String("peer")) return Role::peer;
    if (raw == QLatin1String("attendee")) return Role::attendee;
    return std::nullopt;
}

QString Participant::rawValue(Role role) {
    switch (role) {
    case Role::self: return QStringLiteral("self");
    case Role::peer: return QStringLiteral("peer");
    case Role::attendee: break;
    }
    return QStringLiteral("attendee");
}

std::optional<Participant::RSVP> Participant::rsvpFromRaw(const QString& raw) {
    if (raw == QLatin1String("accepted")) return RSVP::accepted;
    if (raw == QLatin1String("tentative")) return RSVP::tentative;
    if (raw == QLatin1String("needsAction")) return RSVP::needsAction;
    if (raw == QLatin1String("declined")) return RSVP::declined;
    return std::nullopt;
}

QString Participant::rawValue(RSVP rsvp) {
    switch (rsvp) {
    case RSVP::accepted: return QStringLiteral("accepted");
    case RSVP::tentative: return QStringLiteral("tentative");
    case RSVP::needsAction: return QStringLiteral("needsAction");
    case RSVP::declined: break;
    }
    return QStringLiteral("declined");
}

std::optional<QString> Participant::normalizedEmail(const QString& address) {
    QString s = core::text::lowercased(core::text::trimmed(address));
    if (!s.contains(QLatin1Char('@'))) return std::nullopt;
    return s;
}

namespace {
int likelihoodScore(const Participant& p) {
    int score = 2;
    if (p.rsvp) {
        switch (*p.rsvp) {
        case Participant::RSVP::accepted: score = 0; break;
        case Participant::RSVP::tentative: score = 1; break;
        case Participant::RSVP::needsAction: score = 2; break;
        case Participant::RSVP::declined: score = 100; break;
        }
    }
    if (!p.organizer) score += 10;
    if (p.optional) score += 5;
    return score;
}
}  // namespace

std::vector<Participant> Participant::byLikelihood(const std::vector<Participant>& participants) {
    std::vector<Participant> out = participants;
    std::stable_sort(out.begin(), out.end(), [](const Participant& a, const Participant& b) {
        return likelihoodScore(a) < likelihoodScore(b);
    });
    return out;
}

core::OrderedJson Participant::toJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["name"] = name;
    if (email) j["email"] = *email;
    j["role"] = rawValue(role);
    if (rsvp) j["rsvp"] = rawValue(*rsvp);
    j["organizer"] = organizer;
    j["optional"] = optional;
    return j;
}

Participant Participant::fromJson(const core::Json& j) {
    using namespace core::json;
    Participant p;
    p.name = required<QString>(j, "name");
    p.email = core::json::optional<QString>(j, "email");
    auto role = roleFromRaw(required<QString>(j, "role"));
    if (!role) throw core::JsonDecodeError("role", "unknown role");
    p.role = *role;
    if (auto raw = core::json::optional<QString>(j, "rsvp")) {
        p.rsvp = rsvpFromRaw(*raw);
        if (!p.rsvp) throw core::JsonDecodeError("rsvp", "unknown rsvp");
    }
    p.organizer = required<bool>(j, "organizer");
    p.optional = required<bool>(j, "optional");
    return p;
}

// ---- text form -------------------------------------------------------------------

namespace json = core::json;

static void read(json::Reader& r, Participant::Role& v, const char* key) {
    json::readEnum(r, v, key, &Participant::roleFromRaw, "unknown role");
}
static void read(json::Reader& r, Participant::RSVP& v, const char* key) {
    json::readEnum(r, v, key, &Participant::rsvpFromRaw, "unknown rsvp");
}
static void write(json::Writer& w, Participant::Role v) { w.string(Participant::rawValue(v)); }
static void write(json::Writer& w, Participant::RSVP v) { w.string(Participant::rawValue(v)); }

// In the order fromJson consults them.
static constexpr json::Member<Participant> kMembers[] = {
    {"name", json::Need::required, json::into<&Participant::name>},
    {"email", json::Need::optional, json::into<&Participant::email>},
    {"role", json::Need::required, json::into<&Participant::role>},
    {"rsvp", json::Need::optional, json::into<&Participant::rsvp>},
    {"organizer", json::Need::required, json::into<&Participant::organizer>},
    {"optional", json::Need::required, json::into<&Participant::optional>},
};

Participant Participant::read(json::Reader& r) {
    Participant p;
    json::readObject(r, p, kMembers);
    return p;
}

void Participant::write(json::Writer& w) const {
    w.beginObject();
    json::member(w, "name", name);
    json::member(w, "email", email);
    json::member(w, "role", role);
    json::member(w, "rsvp", rsvp);
    json::member(w, "organizer", organizer);
    json::member(w, "optional", optional);
    w.endObject();
}

}  // namespace sessions
