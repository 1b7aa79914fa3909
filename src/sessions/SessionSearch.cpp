#include "sessions/SessionSearch.h"

#include "core/Text.h"
#include "core/TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace sessions::SessionSearch {
namespace {

// The labels that name a side of the call rather than a person.
bool isReservedSpeakerToken(const QString& lowered) {
    static const std::array<QString, 6> tokens = {QStringLiteral("local"), QStringLiteral("you"),
                                                  QStringLiteral("me"),    QStringLiteral("remote"),
                                                  QStringLiteral("them"),  QStringLiteral("peer")};
    return std::find(tokens.begin(), tokens.end(), lowered) != tokens.end();
}

bool isAllNumeric(QStringView s) {
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
            return false;
    }
    return true;
}

bool anyFound(const QStringList& texts, const core::text::InsensitiveQuery& query) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return query.isFoundIn(t); });
}

bool speakerLabelMatches(const Session& session, const core::text::InsensitiveQuery& query) {
    // Labels repeat from line to line: test each run of equal labels once.
    const QString* previous = nullptr;
    for (const auto& segment : session.segments) {
        if (previous && *previous == segment.speaker)
            continue;
        previous = &segment.speaker;
        if (!isGenericSpeakerLabel(segment.speaker) && query.isFoundIn(segment.speaker))
            return true;
    }
    return false;
}

} // namespace

std::optional<Field> fieldFromRaw(int raw) {
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return Field(raw);
}

bool isGenericSpeakerLabel(const QString& label) {
    const QString trimmed = core::text::trimmed(label);
    if (trimmed.isEmpty())
        return true;
    const QString lowered = core::text::lowercased(trimmed);
    if (isReservedSpeakerToken(lowered))
        return true;
    static const QString prefix = QStringLiteral("speaker ");
    return lowered.startsWith(prefix) && lowered.size() > prefix.size() &&
           isAllNumeric(QStringView(lowered).mid(prefix.size()));
}

std::optional<Field> bestMatch(const Session& session, const core::text::InsensitiveQuery& query) {
    if (query.isFoundIn(session.title))
        return Field::title;
    if (anyFound(session.attendees, query))
        return Field::attendee;
    for (const auto& participant : session.participants)
        if (participant.email && query.isFoundIn(*participant.email))
            return Field::attendee;
    if (speakerLabelMatches(session, query))
        return Field::attendee;
    if (query.isFoundIn(session.notes))
        return Field::notes;
    if (session.summary && query.isFoundIn(*session.summary))
        return Field::summary;
    for (const auto& segment : session.segments)
        if (query.isFoundIn(segment.text))
            return Field::transcript;
    return std::nullopt;
}

std::vector<std::size_t> matchingIndices(const std::vector<Session>& sessions, const QString& query) {
    std::vector<std::size_t> indices;
    const QString trimmed = core::text::trimmed(query);
    if (trimmed.isEmpty()) {
        indices.resize(sessions.size());
        for (std::size_t i = 0; i < sessions.size(); ++i)
            indices[i] = i;
        return indices;
    }
    const core::text::InsensitiveQuery matcher(trimmed);
    std::vector<std::pair<Field, std::size_t>> ranked;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        if (auto field = bestMatch(sessions[i], matcher))
            ranked.emplace_back(*field, i);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    indices.reserve(ranked.size());
    for (const auto& [field, index] : ranked)
        indices.push_back(index);
    return indices;
}

std::vector<Session> filter(const std::vector<Session>& sessions, const QString& query) {
    std::vector<Session> result;
    const auto indices = matchingIndices(sessions, query);
    result.reserve(indices.size());
    for (std::size_t i : indices)
        result.push_back(sessions[i]);
    return result;
}

} // namespace sessions::SessionSearch
