#pragma once
// Which sessions match the search field's query, best match first.
#include "sessions/Session.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace core::text {
class InsensitiveQuery;
}

namespace sessions::SessionSearch {

// Where a session matched; a lower value ranks higher.
enum class Field : int { title = 0, attendee = 1, notes = 2, summary = 3, transcript = 4 };

std::optional<Field> fieldFromRaw(int raw);

// The best field of the session that contains the query (tried in rank order,
// stopping at the first match), or none.
std::optional<Field> bestMatch(const Session& session, const core::text::InsensitiveQuery& query);

// Indices into sessions of the matches: by rank, equal ranks in input order. A blank
// query keeps every session in its order.
std::vector<std::size_t> matchingIndices(const std::vector<Session>& sessions, const QString& query);

// The matching sessions themselves, in the same order.
std::vector<Session> filter(const std::vector<Session>& sessions, const QString& query);

// A label that names no one: blank, a side of the call ("you", "them", …) or
// "Speaker " followed by a number. Such labels are not searched.
bool isGenericSpeakerLabel(const QString& label);

} // namespace sessions::SessionSearch
