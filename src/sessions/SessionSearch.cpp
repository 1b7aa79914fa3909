#include "sessions/SessionSearch.h"

#include "core/Text.h"
#include "core/TextSearch.h"
#include "sessions/SessionStore.h"
#include "sessions/SpeakerLabels.h"

#include <algorithm>

namespace sessions {
namespace {

constexpr std::size_t kPrefetchDistance = 4;

void prefetch(const QString& text) {
    const char* data = reinterpret_cast<const char*>(text.constData());
    const qsizetype bytes = std::min<qsizetype>(text.size() * qsizetype(sizeof(QChar)), 512);
    for (qsizetype offset = 0; offset < bytes; offset += 64) __builtin_prefetch(data + offset);
}

bool anyFound(const QStringList& texts, const core::text::InsensitiveQuery& query) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return query.isFoundIn(t); });
}

bool speakerLabelMatches(const Session& session, const core::text::InsensitiveQuery& query) {
    // A meeting has few distinct labels over many lines: test each one once.
    // A listed note's outline has every label.
    std::vector<Session::Segment> outline;
    if (!session.hasTranscript()) outline = session.outline();
    std::vector<const QString*> tested;
    const auto lines = [&](auto&& visit) {
        if (session.hasTranscript())
            for (const auto& segment : session.segments) visit(segment);
        else
            for (const auto& segment : outline) visit(segment);
    };
    bool found = false;
    lines([&](const Session::Segment& segment) {
        if (found) return;
        const QString& label = segment.speaker;
        if (std::any_of(tested.begin(), tested.end(), [&](const QString* t) { return *t == label; })) return;
        tested.push_back(&label);
        if (!SpeakerLabels::isPlaceholder(label) && query.isFoundIn(label)) found = true;
    });
    return found;
}

}  // namespace

std::optional<SessionSearch::Field> SessionSearch::fieldFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return Field(raw);
}

std::optional<SessionSearch::Field> SessionSearch::bestMatch(const Session& session,
                                                             const core::text::InsensitiveQuery& query) {
    return bestMatch(session, query, SessionSearchCandidates::kAllFields);
}

std::optional<SessionSearch::Field>
SessionSearch::bestMatch(const Session& session, const core::text::InsensitiveQuery& query, unsigned fields) {
    auto tests = [fields](Field field) { return (fields & (1u << unsigned(field))) != 0; };
    if (tests(Field::title) && query.isFoundIn(session.title)) return Field::title;
    if (tests(Field::attendee)) {
        if (anyFound(session.attendees, query)) return Field::attendee;
        for (const auto& participant : session.participants)
            if (participant.email && query.isFoundIn(*participant.email)) return Field::attendee;
        if (speakerLabelMatches(session, query)) return Field::attendee;
    }
    if (tests(Field::notes) && query.isFoundIn(session.notes)) return Field::notes;
    if (tests(Field::summary) && session.summary && query.isFoundIn(*session.summary)) return Field::summary;
    if (!tests(Field::transcript)) return std::nullopt;
    // Line texts lie scattered in memory: fetch a few lines ahead while testing one.
    const auto& segments = session.segments;
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k + kPrefetchDistance < segments.size()) prefetch(segments[k + kPrefetchDistance].text);
        if (query.isFoundIn(segments[k].text)) return Field::transcript;
    }
    return std::nullopt;
}

namespace {

// `fieldsOf(session)` gives the field kinds to test (bit 1 << Field); none skips it.
// A note listed without its lines has them read from `store` when its transcript must be tested.
template <class FieldsOf>
std::vector<const Session*> filterSessions(const std::vector<const Session*>& sessions, const QString& trimmed,
                                           FieldsOf fieldsOf, const SessionStore* store = nullptr) {
    using Field = SessionSearch::Field;
    std::vector<const Session*> result;
    result.reserve(sessions.size());
    const core::text::InsensitiveQuery matcher(trimmed);
    std::vector<std::pair<Field, const Session*>> ranked;
    constexpr unsigned transcriptBit = 1u << unsigned(Field::transcript);
    for (const Session* session : sessions) {
        const unsigned fields = fieldsOf(*session);
        if (!fields) continue;
        if (!session->hasTranscript() && store) {
            if (auto field = SessionSearch::bestMatch(*session, matcher, fields & ~transcriptBit)) {
                ranked.emplace_back(*field, session);
            } else if (fields & transcriptBit) {
                if (const std::optional<Session> whole = store->load(session->id))
                    if (SessionSearch::bestMatch(*whole, matcher, transcriptBit))
                        ranked.emplace_back(Field::transcript, session);
            }
            continue;
        }
        if (auto field = SessionSearch::bestMatch(*session, matcher, fields)) ranked.emplace_back(*field, session);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [field, session] : ranked) result.push_back(session);
    return result;
}

std::vector<const Session*> everySession(const std::vector<Session>& sessions) {
    std::vector<const Session*> result;
    result.reserve(sessions.size());
    for (const auto& session : sessions) result.push_back(&session);
    return result;
}

}  // namespace

std::vector<const Session*> SessionSearch::filter(const std::vector<Session>& sessions, const QString& query) {
    const QString trimmed = core::text::trimmed(query);
    if (trimmed.isEmpty()) return everySession(sessions);
    return filterSessions(everySession(sessions), trimmed,
                          [](const Session&) { return SessionSearchCandidates::kAllFields; });
}

std::vector<const Session*> SessionSearch::filter(const std::vector<Session>& sessions, const QString& query,
                                                  const SessionStore& store, const QSet<QString>& scanAlways) {
    return filter(everySession(sessions), query, store, scanAlways);
}

std::vector<const Session*> SessionSearch::filter(const std::vector<const Session*>& sessions, const QString& query,
                                                  const SessionStore& store, const QSet<QString>& scanAlways) {
    const QString trimmed = core::text::trimmed(query);
    if (trimmed.isEmpty()) return sessions;
    const auto candidates = store.searchCandidates(trimmed);
    if (!candidates)
        return filterSessions(
            sessions, trimmed, [](const Session&) { return SessionSearchCandidates::kAllFields; }, &store);
    return filterSessions(
        sessions, trimmed,
        [&](const Session& s) {
            return scanAlways.contains(s.id) ? SessionSearchCandidates::kAllFields : candidates->fieldsToTest(s.id);
        },
        &store);
}

}  // namespace sessions
