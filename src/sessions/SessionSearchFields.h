#pragma once
// What session search reads of a session, one text per field kind, folded the way
// the matcher folds (core::text::searchFolded) and encoded as UTF-8: the rows the
// search index holds for the session.
#include "sessions/Session.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

namespace sessions {

struct SessionSearchFields {
    // The field kinds of SessionSearch::Field, in rank order.
    static constexpr int kCount = 5;

    // Several texts of one kind (attendees, lines) are joined by a line break:
    // folding is per code point, so the join holds every folded text whole.
    std::array<QByteArray, kCount> folded;

    static SessionSearchFields of(const Session& session);

    // A compact, compressed form, kept beside the index so that a session's rows
    // can be taken out again with exactly the text they were put in with.
    QByteArray packed() const;
    static std::optional<SessionSearchFields> unpacked(const QByteArray& bytes);

    friend bool operator==(const SessionSearchFields&, const SessionSearchFields&) = default;
};

// The index phrase for a trimmed query: its folded form as one quoted FTS5 string,
// or none when the index cannot answer it (fewer than three code points once
// folded, a NUL or a lone surrogate), so the caller scans.
std::optional<QByteArray> searchIndexPhrase(const QString& trimmedQuery);

}  // namespace sessions
