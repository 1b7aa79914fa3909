/*
 * Turns a list of sessions into one numbered text catalogue with a matching list of entries, and
 * reads and writes those entries as JSON. ChatCorpus::build sorts positions newest first, settles
 * the terms and writes all meetings; if the text passes the cap, cappedCatalogue picks fewer
 * meetings and calls the same writeCatalogue with less and less until it fits. Sessions are never
 * moved: a position in `sessions` also indexes the transcripts and the mentions, and order is
 * carried as lists of such positions. Catalogue numbers are given only when the blocks are
 * written, so they follow the listed meetings and not the positions.
 */
#include "chat/ChatCorpus.h"

#include "core/Graphemes.h"
#include "core/JsonFields.h"
#include "core/Text.h"
#include "sharing/PosixDateFormat.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace chat {
namespace json = core::json;
using core::text::Graphemes;
using sessions::Session;
namespace {

// Both read() and write() go through this table, so one row changes both directions. A new row
// marked required makes data written before it fail to read.
constexpr json::Field<ChatCorpus::Entry> kEntryFields[] = {
    json::fieldOf<&ChatCorpus::Entry::index>("index", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::sessionID>("sessionID", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::title>("title", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::startedAt>("startedAt", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::attendees>("attendees", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::hasSummary>("hasSummary", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::summaryIncluded>("summaryIncluded", json::Need::required),
    json::fieldOf<&ChatCorpus::Entry::hasTranscript>("hasTranscript", json::Need::required),
};

const QString kEllipsis(QChar(0x2026));
const QString kSeparator = QStringLiteral(" \u00B7 ");
const QString kIndent = QStringLiteral("    ");

std::optional<std::int64_t> durationMinutes(const Session& s) {
    if (!s.endedAt) return std::nullopt;
    const double seconds = s.endedAt->secondsSince(s.createdAt);
    // Written as a negation so that a NaN difference is turned away too, along with an end before
    // the start; converting NaN to an integer below would be undefined.
    if (!(seconds >= 60)) return std::nullopt;
    return std::int64_t(std::round(seconds / 60.0));  // halves away from zero
}

// The first line of a meeting's block: number, start, then duration, title and attendees, joined
// by the separator, with absent parts left out. The length estimates for the cap call it as well,
// so text added here is counted there without further change.
QString metadataLine(std::int64_t number, const Session& s, bool hasTranscript, const sharing::PosixDateFormat& day) {
    QString line;
    line.reserve(96);
    line += u'[';
    line += QString::number(number);
    line += u']';
    line += kSeparator;
    line += day.format(s.createdAt);
    if (const auto minutes = durationMinutes(s)) {
        line += kSeparator;
        line += QString::number(*minutes);
        line += QStringLiteral(" min");
    }
    line += kSeparator;
    line += core::text::isBlank(s.title) ? QStringLiteral("Untitled") : core::text::trimmed(s.title);
    qsizetype listed = 0;
    qsizetype more = 0;
    for (const QString& name : s.attendees) {
        if (core::text::isBlank(name)) continue;
        // Once the limit is reached the remaining names are only counted. Ten names that are not
        // blank print eight and then " +2 more"; blank names count toward neither number.
        if (listed == ChatCorpus::kListedAttendees) {
            ++more;
            continue;
        }
        // The post-increment tests the old count, so only the first name printed gets "with "
        // before it, even when blank names came earlier.
        line += listed++ == 0 ? kSeparator + QStringLiteral("with ") : QStringLiteral(", ");
        line += name;  // untrimmed, as stored
    }
    if (more > 0) {
        line += QStringLiteral(" +");
        line += QString::number(more);
        line += QStringLiteral(" more");
    }
    if (!hasTranscript) {
        line += kSeparator;
        line += QStringLiteral("(no transcript)");
    }
    return line;
}

// Cuts the text to the summary limit in graphemes, so no visible character is split, and indents
// each line so that it reads as part of the block above. The ellipsis comes on top of the limit.
QString summaryBlock(const QString& text) {
    QString cut = text;
    const QStringView head = Graphemes::prefix(text, ChatCorpus::kSummaryCharacters);
    // A null head is taken to mean that nothing has to be cut, and the whole text stays.
    if (!head.isNull() && head.size() < text.size()) cut = head.toString() + kEllipsis;
    QStringList lines = cut.split(QLatin1Char('\n'));
    for (QString& line : lines) line.prepend(kIndent);
    return lines.join(QLatin1Char('\n'));
}

// The start of a transcript as a single line, for a meeting that has no summary. The caller passes
// it on through summaryBlock for the indent; 7 characters of label, 400 of text and the ellipsis
// are far below the 3,000 at which that would cut again.
QString openingOf(const QString& transcript) {
    const QString trimmed = core::text::trimmed(transcript);
    const QStringView head = Graphemes::prefix(trimmed, ChatCorpus::kOpeningCharacters);
    const bool longer = !head.isNull() && head.size() < trimmed.size();
    QString opening = head.isNull() ? trimmed : head.toString();
    // Done after the cut, so line breaks count toward the limit like other characters.
    opening.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("opens: ") + opening + (longer ? kEllipsis : QString());
}

// Takes the matches by value because it sorts them; the caller's list must stay in term order.
// Equal counts keep that order: a 2, b 5, c 2, d 2 lists b, a, c and drops d.
QString mentionsLine(std::vector<ChatQuery::Match> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    QStringList listed;
    for (std::size_t k = 0; k < matches.size() && k < std::size_t(ChatCorpus::kListedMentions); ++k)
        listed.append(u'"' + matches[k].term + QStringLiteral("\" \u00D7") + QString::number(matches[k].count));
    return QStringLiteral("mentions ") + listed.join(QStringLiteral(", "));
}

// All mentions of all terms in one meeting, 0 for none. The type of the start value is the type of
// the sum, so it has to stay 64 bits wide.
std::int64_t totalCount(const std::vector<ChatQuery::Match>& matches) {
    return std::accumulate(matches.begin(), matches.end(), std::int64_t(0),
                           [](std::int64_t sum, const ChatQuery::Match& m) { return sum + m.count; });
}

}  // namespace

ChatCorpus::Entry ChatCorpus::Entry::read(json::Reader& r) {
    Entry e;
    json::readObject(r, e, kEntryFields);
    return e;
}

void ChatCorpus::Entry::write(json::Writer& w) const { json::writeObject<kEntryFields>(w, *this); }

namespace {

// What every way of writing one question's catalogue shares.
struct CatalogueInput {
    // The reference members point at the locals and arguments of build(), so this struct must not
    // outlive that call.
    const std::vector<const Session*>& sessions;
    ChatTranscripts& transcripts;
    const std::vector<std::size_t>& order;  // positions, newest first
    const QStringList& terms;
    const std::optional<ChatRetrieval>& retrieval;
    const sharing::PosixDateFormat& day;
    core::Date now;
    int budget;
};

QString leftOutLine(std::int64_t leftOut) {
    return QStringLiteral("Only the newest meetings and those that best match the question are listed below; ") +
           QString::number(leftOut) +
           (leftOut == 1 ? QStringLiteral(" older meeting is left out.")
                         : QStringLiteral(" older meetings are left out."));
}

// Steps 5 to 11 over the listed meetings (positions in catalogue order),
// numbered from 1; `mentions` holds every listed meeting's.
ChatCorpus writeCatalogue(const CatalogueInput& in, const std::vector<std::size_t>& listed,
                          const ChatTranscripts::Mentions& mentions, std::int64_t leftOut) {
    const std::size_t n = listed.size();
    ChatTranscripts& transcripts = in.transcripts;

    // 5. The meetings with the most mentions get excerpts.
    std::vector<std::size_t> matched;
    for (const std::size_t at : listed)
        if (!mentions[at].empty()) matched.push_back(at);
    // A stable sort, so meetings with equal totals stay newest first and the newer ones win the
    // last excerpt places.
    std::stable_sort(matched.begin(), matched.end(),
                     [&](std::size_t a, std::size_t b) { return totalCount(mentions[a]) > totalCount(mentions[b]); });
    // Without the min, a shorter list would grow, and the added zeros would stand for the session
    // at position 0.
    matched.resize(std::min(matched.size(), std::size_t(ChatCorpus::kExcerptMeetings)));

    // 6. Blocks and entries.
    ChatCorpus corpus;
    corpus.leftOut = leftOut;
    std::vector<QString> blocks(n);
    std::vector<bool> hasTranscript(n);
    qsizetype total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // `k` is the place in the catalogue, `at` the position in sessions, transcripts and
        // mentions. With `listed` {7, 4}, k = 1 is meeting number 2 and session 4. Blocks, entries
        // and hasTranscript are indexed by `k`.
        const std::size_t at = listed[k];
        const Session& s = *in.sessions[at];
        hasTranscript[k] = transcripts.hasTranscript(at);
        QString block = metadataLine(std::int64_t(k) + 1, s, hasTranscript[k], in.day);
        if (!mentions[at].empty()) block += u'\n' + kIndent + mentionsLine(mentions[at]);
        if (std::find(matched.begin(), matched.end(), at) != matched.end()) {
            // The first of the highest counts, in term order.
            const auto best = std::max_element(mentions[at].begin(), mentions[at].end(),
                                               [](const auto& a, const auto& b) { return a.count < b.count; });
            if (const auto excerpt = ChatQuery::snippet(best->term, transcripts.text(at), ChatCorpus::kExcerptWidth))
                block += u'\n' + kIndent + *excerpt;
        }
        // The title goes in as stored, though the text shows it trimmed or as "Untitled".
        // summaryIncluded starts false and is set in step 7.
        corpus.entries.push_back({std::int64_t(k) + 1, s.id, s.title, s.createdAt, s.attendees,
                                  s.summary && !core::text::isBlank(*s.summary), false, hasTranscript[k]});
        // The 1 is the line break that joins the block to the text. These blocks are written
        // whatever their size, but they use up budget: after 30,000 characters of them, a budget
        // of 80,000 leaves 50,000 for summaries and openings.
        total += ChatQuery::length(block) + 1;
        blocks[k] = std::move(block);
    }

    // 7. Summaries, newest first, until one does not fit.
    for (std::size_t k = 0; k < n; ++k) {
        if (!corpus.entries[k].hasSummary) continue;
        // hasSummary was set only for a summary that exists and is not blank, so the dereference
        // is valid.
        const QString summary = summaryBlock(core::text::trimmed(*in.sessions[listed[k]]->summary));
        const qsizetype length = ChatQuery::length(summary);
        // Stops here even if a later, shorter summary would fit, so no newer meeting is passed
        // over in favour of an older one.
        if (total + length > in.budget) break;
        blocks[k] += u'\n' + summary;
        total += length + 1;
        corpus.entries[k].summaryIncluded = true;
    }
    // 8. Openings of the meetings without a summary, until one does not fit.
    for (std::size_t k = 0; k < n; ++k) {
        // A meeting whose summary did not fit gets no opening in its place. `total` carries on
        // from step 7, so openings share what the summaries left over.
        if (corpus.entries[k].hasSummary || !hasTranscript[k]) continue;
        const QString opening = summaryBlock(openingOf(transcripts.text(listed[k])));
        const qsizetype length = ChatQuery::length(opening);
        if (total + length > in.budget) break;
        blocks[k] += u'\n' + opening;
        total += length + 1;
    }

    // 9. How many listed meetings mention each term.
    for (const QString& term : in.terms) {
        std::int64_t meetings = 0;
        // Each meeting adds 1 however often it mentions the term: counts of 5, 0 and 1 in three
        // meetings give 2.
        for (const std::size_t at : listed)
            meetings +=
                std::any_of(mentions[at].begin(), mentions[at].end(), [&](const auto& m) { return m.term == term; });
        // The `count` of a Match holds meetings here, not mentions. Terms that no listed meeting
        // mentions are dropped.
        if (meetings > 0) corpus.matchedTerms.push_back({term, meetings});
    }

    // 10, 11. The text; the header counts every meeting, listed or not.
    const std::size_t all = in.order.size();
    corpus.text = QStringLiteral("Today is ") + in.day.format(in.now) + QStringLiteral(". The user has ") +
                  QString::number(all) + QStringLiteral(" recorded ") +
                  (all == 1 ? QStringLiteral("meeting") : QStringLiteral("meetings")) +
                  QStringLiteral(", newest first:");
    if (in.retrieval)
        if (const auto note = in.retrieval->catalogueNote()) corpus.text += u'\n' + *note;
    if (leftOut > 0) corpus.text += u'\n' + leftOutLine(leftOut);
    if (n == 0) {
        corpus.text += QStringLiteral("\n(no meetings recorded yet)");
    } else {
        // reserve() takes UTF-16 units, hence size() here and not the length used for the budget.
        qsizetype size = corpus.text.size();
        for (const QString& block : blocks) size += 1 + block.size();
        corpus.text.reserve(size);
        for (const QString& block : blocks) {
            corpus.text += u'\n';
            corpus.text += block;
        }
    }
    corpus.summariesIncluded = int(std::count_if(corpus.entries.begin(), corpus.entries.end(),
                                                 [](const ChatCorpus::Entry& e) { return e.summaryIncluded; }));
    return corpus;
}

// The catalogue cut to fit: the newest meetings whose metadata lines fill a
// quarter of the budget, and the older meetings that best match the terms (by
// their mentions when `known` holds every meeting's, else as the transcripts
// rank them, else newest first), the rest left out and counted.
ChatCorpus cappedCatalogue(const CatalogueInput& in, const ChatTranscripts::Mentions* known, qsizetype textCap) {
    const std::size_t sessionCount = in.sessions.size();
    ChatTranscripts::Mentions mentions = known ? *known : ChatTranscripts::Mentions(sessionCount);
    // Marks the positions whose mentions are already filled in. With `known` that is all of them,
    // and count() then has nothing left to look up.
    std::vector<bool> counted(sessionCount, known != nullptr);
    // Fills in the mentions at these positions, asking for each position at most once during the
    // whole call.
    const auto count = [&](const std::vector<std::size_t>& positions) {
        std::vector<std::size_t> fresh;
        for (const std::size_t at : positions)
            if (!counted[at]) {
                counted[at] = true;
                fresh.push_back(at);
            }
        in.transcripts.mentionsAmong(in.terms, fresh, mentions);
    };
    // The newest whose metadata lines fit `room`.
    const auto newestWithin = [&](qsizetype room) {
        std::vector<std::size_t> newest;
        qsizetype used = 0;
        for (std::size_t k = 0; k < in.order.size(); ++k) {
            const std::size_t at = in.order[k];
            // Passing true spares asking the transcripts; the "(no transcript)" note is then not
            // counted, but the finished text is measured below. The newest meetings come first in
            // the catalogue, so k + 1 is also their final number.
            used += ChatQuery::length(metadataLine(std::int64_t(k) + 1, *in.sessions[at], true, in.day)) + 1;
            // The first meeting is taken whatever its length, so the list is empty only when there
            // are no meetings. With room 100 and lines of 60, `used` goes 61, 122 and one meeting
            // is kept.
            if (k > 0 && used > room) break;
            newest.push_back(at);
        }
        return newest;
    };

    std::vector<std::size_t> newest = newestWithin(in.budget / 4);
    count(newest);
    std::vector<bool> isNewest(sessionCount);
    for (const std::size_t at : newest) isNewest[at] = true;

    // The best matches beyond them.
    const std::size_t wanted = ChatCorpus::kCappedMatches;
    std::vector<std::size_t> matched;
    if (known) {
        for (const std::size_t at : in.order)
            if (!isNewest[at] && !mentions[at].empty()) matched.push_back(at);
        // `matched` was filled newest first and the sort is stable, so of equal totals the newer
        // meetings make the cut.
        std::stable_sort(matched.begin(), matched.end(), [&](std::size_t a, std::size_t b) {
            return totalCount(mentions[a]) > totalCount(mentions[b]);
        });
        matched.resize(std::min(matched.size(), wanted));
    } else if (!in.terms.isEmpty()) {
        const auto ranked = in.transcripts.ranked(in.terms, std::size_t(ChatCorpus::kCappedMatchReads));
        const std::vector<std::size_t>& walk = ranked ? *ranked : in.order;
        // Read a batch at a time (the transcripts read one batch at once), in
        // rank order, until enough match; a ranking only so far.
        const std::size_t end =
            ranked ? std::min(walk.size(), std::size_t(ChatCorpus::kCappedMatchReads)) : walk.size();
        std::size_t next = 0;
        // With a ranking, 160 places in batches of 40 make at most four rounds. Meetings already
        // among the newest use up places in the ranking but none in a batch. Without a ranking the
        // walk may go on to the oldest meeting.
        while (matched.size() < wanted && next < end) {
            std::vector<std::size_t> batch;
            for (; next < end && batch.size() < wanted; ++next)
                if (!isNewest[walk[next]]) batch.push_back(walk[next]);
            count(batch);
            for (const std::size_t at : batch)
                if (matched.size() < wanted && !mentions[at].empty()) matched.push_back(at);
        }
    }

    // Fewer of both while the text is over the cap (lines so long that this
    // many do not fit).
    for (qsizetype room = in.budget / 4;; room /= 2, matched.resize(matched.size() / 2)) {
        // A smaller room gives a shorter run of the same newest meetings, so all mentions needed
        // were counted before the loop.
        newest = newestWithin(room);
        std::vector<bool> listed(sessionCount);
        for (const std::size_t at : newest) listed[at] = true;
        for (const std::size_t at : matched) listed[at] = true;
        std::vector<std::size_t> positions;
        // Walking `order` puts both groups back into newest-first order, and the flags keep a
        // meeting from being listed twice.
        for (const std::size_t at : in.order)
            if (listed[at]) positions.push_back(at);
        ChatCorpus corpus = writeCatalogue(in, positions, mentions, std::int64_t(in.order.size() - positions.size()));
        // With room down to 1 and no matches left, only the newest meeting remains; that result is
        // returned whatever its length, which ends the loop.
        if ((room <= 1 && matched.empty()) || ChatQuery::length(corpus.text) <= textCap) return corpus;
    }
}

}  // namespace

ChatCorpus ChatCorpus::build(const std::vector<const Session*>& sessions, ChatTranscripts& transcripts,
                             const std::optional<QString>& question, const std::optional<ChatRetrieval>& retrieval,
                             core::Date now, const QString& timeZoneID, int charBudget, qsizetype textCap) {
    const sharing::PosixDateFormat day(u"yyyy-MM-dd (EEE) HH:mm", timeZoneID);
    // Positions must be valid in both lists, so sessions beyond the last transcript are neither
    // listed nor counted.
    const std::size_t n = std::min(sessions.size(), transcripts.size());

    // 1. Newest first; equal times keep the given order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sessions[a]->createdAt > sessions[b]->createdAt; });

    // 3. Terms.
    const QStringList terms = retrieval ? retrieval->terms : question ? ChatQuery::terms(*question) : QStringList();
    const CatalogueInput in{sessions, transcripts, order, terms, retrieval, day, now, charBudget};

    // Written as it comes when that fits the cap. The metadata lines alone
    // tell without reading a transcript when it cannot.
    qsizetype metadata = 0;
    // Leaves out the "(no transcript)" note, so the sum does not overstate the lines, and stops as
    // soon as the cap is passed.
    for (std::size_t k = 0; k < n && metadata <= textCap; ++k)
        metadata += ChatQuery::length(metadataLine(std::int64_t(k) + 1, *sessions[order[k]], true, day)) + 1;
    if (metadata > textCap) return cappedCatalogue(in, nullptr, textCap);
    // 4.
    const ChatTranscripts::Mentions mentions = transcripts.mentions(terms);
    ChatCorpus whole = writeCatalogue(in, order, mentions, 0);
    if (ChatQuery::length(whole.text) <= textCap) return whole;
    // The mentions of all meetings are at hand by now, so the cut ranks by them and counts nothing
    // again.
    return cappedCatalogue(in, &mentions, textCap);
}

ChatCorpus ChatCorpus::build(const std::vector<Session>& sessions, const std::optional<QString>& question,
                             const std::optional<ChatRetrieval>& retrieval, core::Date now, const QString& timeZoneID,
                             int charBudget, qsizetype textCap) {
    // Pointers into the caller's vector, used only during this call; the returned corpus holds
    // copies of the fields it needs.
    std::vector<const Session*> held;
    held.reserve(sessions.size());
    for (const Session& s : sessions) held.push_back(&s);
    ChatSessionTranscripts transcripts(held);
    return build(held, transcripts, question, retrieval, now, timeZoneID, charBudget, textCap);
}

// Numbers outside the catalogue, such as 0 or one past the last, give none. The entry is returned
// as a copy.
std::optional<ChatCorpus::Entry> ChatCorpus::entry(std::int64_t index) const {
    for (const Entry& e : entries)
        if (e.index == index) return e;
    return std::nullopt;
}

}  // namespace chat
