/*
 * Finds the sessions that contain a query and orders them by the rank of the field that matched,
 * then by list position. The search with a store runs in two phases: the index narrows the fields
 * to test, what is in memory is matched first, and only sessions still undecided have their lines
 * read from the store. Matches are kept as Hit values with list positions until ordered() turns
 * them back into pointers, so the sessions searched must outlive the result. Partial results
 * follow the same order as the final one.
 */
#include "sessions/SessionSearch.h"

#include "core/Text.h"
#include "core/TextSearch.h"
#include "sessions/SessionStore.h"
#include "sessions/SpeakerLabels.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace sessions {
namespace {

constexpr std::size_t kPrefetchDistance = 4;

// Touches the text once per 64 bytes, up to 512 bytes: 100 characters are 200 bytes, so offsets 0,
// 64, 128 and 192 are fetched. An empty text fetches nothing.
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
    // Points at labels inside the session or `outline`, both of which stay unchanged while the
    // lines are visited.
    std::vector<const QString*> tested;
    const auto lines = [&](auto&& visit) {
        if (session.hasTranscript())
            for (const auto& segment : session.segments) visit(segment);
        else
            for (const auto& segment : outline) visit(segment);
    };
    bool found = false;
    lines([&](const Session::Segment& segment) {
        // The visitor cannot end the loop, so after a match the remaining lines are passed over
        // here.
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
    // The bounds follow the values of Field and must change with them; 5 gives none today.
    if (raw < 0 || raw > 4) return std::nullopt;
    return Field(raw);
}

std::optional<SessionSearch::Field> SessionSearch::bestMatch(const Session& session,
                                                             const core::text::InsensitiveQuery& query) {
    return bestMatch(session, query, SessionSearchCandidates::kAllFields);
}

std::optional<SessionSearch::Field>
SessionSearch::bestMatch(const Session& session, const core::text::InsensitiveQuery& query, unsigned fields) {
    // Bit n stands for the field with value n: 0x11 tests the title and the transcript only.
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

using Field = SessionSearch::Field;
constexpr unsigned kLinesBit = 1u << unsigned(Field::transcript);
// Sessions tested in memory between two looks at whether the search was cancelled.
constexpr std::size_t kCancelCheckEvery = 256;
// How often results go out while lines are read, after the first match in them.
constexpr auto kPartialInterval = std::chrono::milliseconds(100);

// A session that matched: its rank and its place in the list searched.
struct Hit {
    Field field;
    std::size_t index;
};

// The results in their final order (by rank, then list order), leaving out the
// transcript matches at or after the list position `upTo`, which are not all
// known yet.
std::vector<const Session*> ordered(const std::vector<const Session*>& sessions, std::vector<Hit> hits,
                                    const std::vector<std::size_t>& lineHits, std::size_t upTo) {
    for (const std::size_t index : lineHits) hits.push_back({Field::transcript, index});
    // With `upTo` 7, a transcript match at 9 is held back, since 7 or 8 may still match and would
    // come before it. Matches in better fields stay, because they rank ahead of every transcript
    // match.
    std::erase_if(hits, [upTo](const Hit& h) { return h.field == Field::transcript && h.index >= upTo; });
    // The list position breaks ties, so equal ranks keep list order without a stable sort.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return std::pair(a.field, a.index) < std::pair(b.field, b.index); });
    std::vector<const Session*> result;
    result.reserve(hits.size());
    for (const Hit& h : hits) result.push_back(sessions[h.index]);
    return result;
}

std::vector<const Session*> everySession(const std::vector<Session>& sessions) {
    std::vector<const Session*> result;
    result.reserve(sessions.size());
    for (const auto& session : sessions) result.push_back(&session);
    return result;
}

}  // namespace

// Works from memory alone: a session whose lines are not loaded cannot match by its transcript
// here.
std::vector<const Session*> SessionSearch::filter(const std::vector<Session>& sessions, const QString& query) {
    const QString trimmed = core::text::trimmed(query);
    const std::vector<const Session*> all = everySession(sessions);
    if (trimmed.isEmpty()) return all;
    const core::text::InsensitiveQuery matcher(trimmed);
    std::vector<Hit> hits;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (auto field = bestMatch(*all[i], matcher)) hits.push_back({*field, i});
    return ordered(all, std::move(hits), {}, all.size());
}

std::vector<const Session*> SessionSearch::filter(const std::vector<Session>& sessions, const QString& query,
                                                  const SessionStore& store, const QSet<QString>& scanAlways) {
    return filter(everySession(sessions), query, store, scanAlways);
}

std::vector<const Session*> SessionSearch::filter(const std::vector<const Session*>& sessions, const QString& query,
                                                  const SessionStore& store, const QSet<QString>& scanAlways) {
    // The result is dereferenced unchecked. An empty Progress never cancels in this code, so this
    // relies on findInLines finishing when given an empty callback.
    return *filter(sessions, query, store, scanAlways, Progress{});
}

std::optional<std::vector<const Session*>> SessionSearch::filter(const std::vector<const Session*>& sessions,
                                                                 const QString& query, const SessionStore& store,
                                                                 const QSet<QString>& scanAlways,
                                                                 const Progress& progress) {
    const QString trimmed = core::text::trimmed(query);
    if (trimmed.isEmpty()) return sessions;
    const auto cancelled = [&] { return progress.cancelled && progress.cancelled(); };
    const std::optional<SessionSearchCandidates> candidates = store.searchCandidates(trimmed);
    if (cancelled()) return std::nullopt;
    const core::text::InsensitiveQuery matcher(trimmed);
    // First what the listed notes hold in memory; the lines of those still
    // undecided are read from the store afterwards.
    std::vector<Hit> hits;
    std::vector<std::size_t> toRead;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (i % kCancelCheckEvery == 0 && cancelled()) return std::nullopt;
        const Session& session = *sessions[i];
        // Without an answer from the index every session is tested in full, as are those in
        // `scanAlways`.
        const unsigned fields = !candidates || scanAlways.contains(session.id) ? SessionSearchCandidates::kAllFields
                                                                               : candidates->fieldsToTest(session.id);
        if (!fields) continue;
        const bool linesHere = session.hasTranscript();
        // The transcript bit is masked out while the lines are not in memory. For fields 0x18 a
        // listed note is tested on its summary alone, and its lines are read only if that fails; a
        // match elsewhere outranks the transcript, so reading them could not change the result.
        if (auto field = bestMatch(session, matcher, linesHere ? fields : fields & ~kLinesBit))
            hits.push_back({*field, i});
        else if (!linesHere && (fields & kLinesBit))
            toRead.push_back(i);
    }
    if (toRead.empty()) return ordered(sessions, std::move(hits), {}, sessions.size());
    if (progress.partial) {
        // Transcript matches before the first undecided session are already final. With `toRead`
        // {3, 8}, one at 1 goes out now and one at 5 waits.
        const std::vector<const Session*> first = ordered(sessions, hits, {}, toRead.front());
        if (!first.empty()) progress.partial(first);
    }
    std::vector<QString> ids;
    ids.reserve(toRead.size());
    // `ids` runs parallel to `toRead`, so a position k reported by the store leads back to the
    // list through toRead[k].
    for (const std::size_t i : toRead) ids.push_back(sessions[i]->id);
    std::vector<std::size_t> lineHits;
    std::optional<std::chrono::steady_clock::time_point> sent;
    const bool finished = store.findInLines(ids, matcher, progress.cancelled, [&](std::size_t k) {
        lineHits.push_back(toRead[k]);
        if (!progress.partial) return;
        const auto now = std::chrono::steady_clock::now();
        // `sent` is empty at first, so the first line match goes out at once. A match that falls
        // within the interval stays in `lineHits` and is included in a later partial or the final
        // result.
        if (sent && now - *sent < kPartialInterval) return;
        sent = now;
        // Relies on matches being reported in the order of `ids`: once toRead[k] has matched,
        // everything up to it is decided, so the bound is one past it. `hits` is copied because it
        // is needed again.
        progress.partial(ordered(sessions, hits, lineHits, toRead[k] + 1));
    });
    // Partial results may already have gone out by now; the caller gets none as the sign that they
    // were not completed.
    if (!finished) return std::nullopt;
    return ordered(sessions, std::move(hits), lineHits, sessions.size());
}

}  // namespace sessions
