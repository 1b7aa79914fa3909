#pragma once
// What session search reads of a session, one text per field kind, folded the way
// the matcher folds (core::text::searchFolded) and encoded as UTF-8: the rows the
// search index holds for the session. Each kind also has a digest of its text
// before folding, so a save learns which kinds changed without folding them.
#include "sessions/Session.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <limits>
#include <optional>

namespace sessions {

struct SessionSearchFields {
    // The field kinds of SessionSearch::Field, in rank order.
    static constexpr int kCount = 5;
    static constexpr unsigned kAllKinds = (1u << kCount) - 1;

    // Several texts of one kind (attendees, lines) are joined by a line break:
    // folding is per code point, so the join holds every folded text whole.
    std::array<QByteArray, kCount> folded;
    // The compact, compressed form of `folded`, kept beside the index so that a
    // row can be taken out again with exactly the text it was put in with.
    std::array<QByteArray, kCount> packed;
    // Of each kind's joined text before folding; empty for an empty text.
    std::array<QByteArray, kCount> digest;
    // The kinds `folded` and `packed` hold (bit 1 << kind).
    unsigned foldedKinds = kAllKinds;
    // The kinds whose joined text is kept in `source` to be folded.
    unsigned foldable = 0;
    std::array<QString, kCount> source;

    // Every kind digested; those of at most `foldLimit` UTF-16 code units folded
    // and packed too (the index's worker folds everything).
    static SessionSearchFields of(const Session& session, qsizetype foldLimit = std::numeric_limits<qsizetype>::max());
    // Every kind digested, none folded yet; those of at most `foldLimit` code
    // units kept to be folded by fold(). A save folds only the kinds that changed.
    static SessionSearchFields digested(const Session& session, qsizetype foldLimit);
    // Folds and packs the given kinds that were kept.
    void fold(unsigned kinds);

    static QByteArray pack(const QByteArray& folded);
    static std::optional<QByteArray> unpack(const QByteArray& packed);

    friend bool operator==(const SessionSearchFields&, const SessionSearchFields&) = default;
};

// The index query for a trimmed query, over its folded form: one quoted FTS5
// string when short, else a NEAR group of a few of its trigrams that every row
// holding the folded query matches (some others too: the matcher decides); or
// none when the index cannot answer (fewer than three code points once folded,
// a NUL or a lone surrogate), so the caller scans.
std::optional<QByteArray> searchIndexQuery(const QString& trimmedQuery);

}  // namespace sessions
