/*
 * Finds which transcripts mention the search terms by asking the store's index first and reading
 * only those it cannot rule out. candidates() gives the positions to read for one term, and the
 * searches here build on it; where the index has no answer they fall back on the base class, which
 * goes without it. Sessions the index lacks, or that are marked to be scanned regardless, are
 * added to each index answer, so they are not missed. Candidates, id positions and the always-read
 * list are kept in the object between calls.
 */
#include "chat/ChatIndexedTranscripts.h"

#include "sessions/SessionSearch.h"
#include "sessions/SpeakerLabels.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace chat {
namespace {

// The index kinds whose text a rendered transcript line carries: the lines'
// texts, and (among the attendee kind) the speakers' own names.
constexpr unsigned kTranscriptKinds = (1u << unsigned(sessions::SessionSearch::Field::transcript)) |
                                      (1u << unsigned(sessions::SessionSearch::Field::attendee));

}  // namespace

ChatIndexedTranscripts::ChatIndexedTranscripts(std::vector<const sessions::Session*> sessions,
                                               const sessions::SessionStore& store, QSet<QString> scanAlways,
                                               ChatTranscriptLines lines, qsizetype cacheCharacters)
    : ChatSessionTranscripts(std::move(sessions), std::move(lines), cacheCharacters),
      store_(store),
      scanAlways_(std::move(scanAlways)) {}

// True when the term might match a label that is produced on rendering, which the index would not
// find. It errs toward true, at the cost of a full scan: "speak" is part of "speaker", and "q3"
// holds a digit. The comparison is case-sensitive, so the term must already be lower-cased. An
// empty term gives true.
bool ChatIndexedTranscripts::canOccurInPlaceholderLabel(const QString& term) {
    // Placeholder labels, lower-cased: a side token, or "speaker " and number
    // characters (each perhaps with marks or joiners after it).
    if (QStringLiteral("speaker").contains(term)) return true;
    for (const QString& token : sessions::SpeakerLabels::reservedTokens())
        if (token.contains(term)) return true;
    for (qsizetype i = 0; i < term.size(); ++i) {
        char32_t c = term[i].unicode();
        // Joins a surrogate pair, so that the properties are looked up for the real character and
        // not for its halves.
        if (term[i].isHighSurrogate() && i + 1 < term.size()) {
            c = QChar::surrogateToUcs4(term[i], term[i + 1]);
            ++i;
        }
        if (u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
        const auto gcb = u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (gcb == U_GCB_EXTEND || gcb == U_GCB_ZWJ || gcb == U_GCB_SPACING_MARK) return true;
    }
    return false;
}

// Positions the index cannot speak for, in ascending order. The next call with a different set
// overwrites the list, so callers copy from it before asking again.
const std::vector<std::size_t>& ChatIndexedTranscripts::alwaysRead(const QSet<QString>& indexed) {
    // Answers share the index's set while it is unchanged, and equal sets
    // sharing their data compare at once.
    if (alwaysReadFor_ && *alwaysReadFor_ == indexed) return alwaysRead_;
    alwaysRead_.clear();
    for (std::size_t i = 0; i < size(); ++i)
        if (!indexed.contains(session(i).id) || scanAlways_.contains(session(i).id)) alwaysRead_.push_back(i);
    alwaysReadFor_ = indexed;
    return alwaysRead_;
}

void ChatIndexedTranscripts::positionsOf(const QString& id, std::vector<std::size_t>& out) {
    // Built on first use. One id may stand for several positions, and the loop below takes each of
    // them; an id not among the sessions adds nothing.
    if (positions_.isEmpty()) {
        positions_.reserve(qsizetype(size()));
        for (std::size_t i = 0; i < size(); ++i) positions_.insert(session(i).id, i);
    }
    for (auto at = positions_.constFind(id); at != positions_.cend() && at.key() == id; ++at) out.push_back(at.value());
}

// No value means the index cannot tell and a scan is needed; an empty list means no transcript has
// to be read. Both are remembered per term. A later call may insert into the cache, so callers
// finish with one reference before they ask for the next term.
const std::optional<std::vector<std::size_t>>& ChatIndexedTranscripts::candidates(const QString& term) {
    if (const auto it = candidates_.constFind(term); it != candidates_.cend()) return *it;
    std::optional<std::vector<std::size_t>> found;
    if (!canOccurInPlaceholderLabel(term)) {
        if (const auto answer = store_.searchCandidates(term)) {
            found = alwaysRead(answer->indexed);
            // The value is a set of bits, one per index kind. A session that matched only in kinds
            // outside the mask is not added.
            for (auto it = answer->matching.cbegin(); it != answer->matching.cend(); ++it)
                if ((it.value() & kTranscriptKinds) != 0) positionsOf(it.key(), *found);
            // A session may be both always read and matched by the index. unique() removes only
            // neighbours, so the sort has to come first.
            std::sort(found->begin(), found->end());
            found->erase(std::unique(found->begin(), found->end()), found->end());
        }
    }
    return *candidates_.insert(term, std::move(found));
}

// Terms the index can narrow down go first and stop at the first real hit. The others are gathered
// for one scan at the end, which is skipped when an earlier term was found.
bool ChatIndexedTranscripts::anyContains(const QStringList& terms) {
    QStringList scanned;
    for (const QString& term : terms) {
        const auto& found = candidates(term);
        if (!found) {
            scanned.append(term);
            continue;
        }
        for (const std::size_t i : *found)
            if (containsAny(i, {term})) return true;
    }
    if (scanned.isEmpty()) return false;
    return ChatTranscripts::anyContains(scanned);
}

ChatTranscripts::Mentions ChatIndexedTranscripts::mentions(const QStringList& terms) {
    std::vector<std::size_t> read;
    for (const QString& term : terms) {
        const auto& found = candidates(term);
        // One term without an index answer calls for the scan anyway, so all terms go through it
        // together.
        if (!found) return ChatTranscripts::mentions(terms);
        read.insert(read.end(), found->begin(), found->end());
    }
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    // A session read here is counted for every term, as the scan counts it; the
    // index rules out the others for every term.
    Mentions out(size());
    ChatSessionTranscripts::mentionsAmong(terms, read, out);
    return out;
}

// Fills `out` only at the given positions and leaves the rest as they were, so a caller can
// complete it in several calls.
void ChatIndexedTranscripts::mentionsAmong(const QStringList& terms, const std::vector<std::size_t>& positions,
                                           Mentions& out) {
    std::vector<std::size_t> read;
    for (const QString& term : terms) {
        const auto& found = candidates(term);
        if (!found) return ChatSessionTranscripts::mentionsAmong(terms, positions, out);
        read.insert(read.end(), found->begin(), found->end());
    }
    std::sort(read.begin(), read.end());
    // As in mentions(): what the index rules out for every term has none.
    std::vector<std::size_t> counted;
    for (const std::size_t i : positions) {
        // Cleared before the check, so a position that the index rules out ends up with no
        // mentions instead of old ones.
        out[i].clear();
        if (std::binary_search(read.begin(), read.end(), i)) counted.push_back(i);
    }
    ChatSessionTranscripts::mentionsAmong(terms, counted, out);
}

// Best matches first, then the sessions the index cannot speak for. No value means there is no
// ranking and the caller needs an order of its own. `limit` bounds what the index returns, not the
// length of the result.
std::optional<std::vector<std::size_t>> ChatIndexedTranscripts::ranked(const QStringList& terms, std::size_t limit) {
    if (terms.isEmpty()) return std::vector<std::size_t>();
    const auto ranking =
        store_.rankedSearchCandidates(terms, kTranscriptKinds, int(std::min<std::size_t>(limit, 1u << 20)));
    if (!ranking) return std::nullopt;
    std::vector<std::size_t> out;
    for (const QString& id : ranking->best) positionsOf(id, out);
    const std::vector<std::size_t>& unranked = alwaysRead(ranking->indexed);
    out.insert(out.end(), unranked.begin(), unranked.end());
    // A session both ranked and always read (a queued save) is read once, where it ranked.
    std::vector<bool> seen(size());
    std::vector<std::size_t> once;
    once.reserve(out.size());
    // The first occurrence wins: ranked 5, 2 followed by always read 2, 9 gives 5, 2, 9.
    for (const std::size_t i : out)
        if (!seen[i]) {
            seen[i] = true;
            once.push_back(i);
        }
    return once;
}

}  // namespace chat
