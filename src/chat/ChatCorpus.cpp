#include "chat/ChatCorpus.h"

#include "core/Graphemes.h"
#include "core/JsonFields.h"
#include "core/Text.h"
#include "llm/PosixDateFormat.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace chat {
namespace json = core::json;
using core::text::Graphemes;
using sessions::Session;
namespace {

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
    if (!(seconds >= 60)) return std::nullopt;
    return std::int64_t(std::round(seconds / 60.0));  // halves away from zero
}

QString metadataLine(std::int64_t number, const Session& s, bool hasTranscript, const llm::PosixDateFormat& day) {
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
        if (listed == ChatCorpus::kListedAttendees) {
            ++more;
            continue;
        }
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

QString summaryBlock(const QString& text) {
    QString cut = text;
    const QStringView head = Graphemes::prefix(text, ChatCorpus::kSummaryCharacters);
    if (!head.isNull() && head.size() < text.size()) cut = head.toString() + kEllipsis;
    QStringList lines = cut.split(QLatin1Char('\n'));
    for (QString& line : lines) line.prepend(kIndent);
    return lines.join(QLatin1Char('\n'));
}

QString openingOf(const QString& transcript) {
    const QString trimmed = core::text::trimmed(transcript);
    const QStringView head = Graphemes::prefix(trimmed, ChatCorpus::kOpeningCharacters);
    const bool longer = !head.isNull() && head.size() < trimmed.size();
    QString opening = head.isNull() ? trimmed : head.toString();
    opening.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("opens: ") + opening + (longer ? kEllipsis : QString());
}

QString mentionsLine(std::vector<ChatQuery::Match> matches) {
    std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    QStringList listed;
    for (std::size_t k = 0; k < matches.size() && k < std::size_t(ChatCorpus::kListedMentions); ++k)
        listed.append(u'"' + matches[k].term + QStringLiteral("\" \u00D7") + QString::number(matches[k].count));
    return QStringLiteral("mentions ") + listed.join(QStringLiteral(", "));
}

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

ChatCorpus ChatCorpus::build(const std::vector<const Session*>& sessions, ChatTranscripts& transcripts,
                             const std::optional<QString>& question, const std::optional<ChatRetrieval>& retrieval,
                             core::Date now, const QString& timeZoneID, int charBudget) {
    const llm::PosixDateFormat day(u"yyyy-MM-dd (EEE) HH:mm", timeZoneID);
    const std::size_t n = std::min(sessions.size(), transcripts.size());

    // 1. Newest first; equal times keep the given order.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sessions[a]->createdAt > sessions[b]->createdAt; });

    // 3, 4. Terms and mentions.
    const QStringList terms = retrieval ? retrieval->terms : question ? ChatQuery::terms(*question) : QStringList();
    const ChatTranscripts::Mentions mentions = transcripts.mentions(terms);

    // 5. The meetings with the most mentions get excerpts.
    std::vector<std::size_t> matched;
    for (const std::size_t at : order)
        if (!mentions[at].empty()) matched.push_back(at);
    std::stable_sort(matched.begin(), matched.end(),
                     [&](std::size_t a, std::size_t b) { return totalCount(mentions[a]) > totalCount(mentions[b]); });
    matched.resize(std::min(matched.size(), std::size_t(kExcerptMeetings)));

    // 6. Blocks and entries.
    ChatCorpus corpus;
    std::vector<QString> blocks(n);
    std::vector<bool> hasTranscript(n);
    qsizetype total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = order[k];
        const Session& s = *sessions[at];
        hasTranscript[k] = transcripts.hasTranscript(at);
        QString block = metadataLine(std::int64_t(k) + 1, s, hasTranscript[k], day);
        if (!mentions[at].empty()) block += u'\n' + kIndent + mentionsLine(mentions[at]);
        if (std::find(matched.begin(), matched.end(), at) != matched.end()) {
            // The first of the highest counts, in term order.
            const auto best = std::max_element(mentions[at].begin(), mentions[at].end(),
                                               [](const auto& a, const auto& b) { return a.count < b.count; });
            if (const auto excerpt = ChatQuery::snippet(best->term, transcripts.text(at), kExcerptWidth))
                block += u'\n' + kIndent + *excerpt;
        }
        corpus.entries.push_back({std::int64_t(k) + 1, s.id, s.title, s.createdAt, s.attendees,
                                  s.summary && !core::text::isBlank(*s.summary), false, hasTranscript[k]});
        total += ChatQuery::length(block) + 1;
        blocks[k] = std::move(block);
    }

    // 7. Summaries, newest first, until one does not fit.
    for (std::size_t k = 0; k < n; ++k) {
        if (!corpus.entries[k].hasSummary) continue;
        const QString summary = summaryBlock(core::text::trimmed(*sessions[order[k]]->summary));
        const qsizetype length = ChatQuery::length(summary);
        if (total + length > charBudget) break;
        blocks[k] += u'\n' + summary;
        total += length + 1;
        corpus.entries[k].summaryIncluded = true;
    }
    // 8. Openings of the meetings without a summary, until one does not fit.
    for (std::size_t k = 0; k < n; ++k) {
        if (corpus.entries[k].hasSummary || !hasTranscript[k]) continue;
        const QString opening = summaryBlock(openingOf(transcripts.text(order[k])));
        const qsizetype length = ChatQuery::length(opening);
        if (total + length > charBudget) break;
        blocks[k] += u'\n' + opening;
        total += length + 1;
    }

    // 9. How many meetings mention each term.
    for (const QString& term : terms) {
        std::int64_t meetings = 0;
        for (const auto& found : mentions)
            meetings += std::any_of(found.begin(), found.end(), [&](const auto& m) { return m.term == term; });
        if (meetings > 0) corpus.matchedTerms.push_back({term, meetings});
    }

    // 10, 11. The text.
    corpus.text = QStringLiteral("Today is ") + day.format(now) + QStringLiteral(". The user has ") +
                  QString::number(n) + QStringLiteral(" recorded ") +
                  (n == 1 ? QStringLiteral("meeting") : QStringLiteral("meetings")) + QStringLiteral(", newest first:");
    if (retrieval)
        if (const auto note = retrieval->catalogueNote()) corpus.text += u'\n' + *note;
    if (n == 0) {
        corpus.text += QStringLiteral("\n(no meetings recorded yet)");
    } else {
        qsizetype size = corpus.text.size();
        for (const QString& block : blocks) size += 1 + block.size();
        corpus.text.reserve(size);
        for (const QString& block : blocks) {
            corpus.text += u'\n';
            corpus.text += block;
        }
    }
    corpus.summariesIncluded = int(
        std::count_if(corpus.entries.begin(), corpus.entries.end(), [](const Entry& e) { return e.summaryIncluded; }));
    return corpus;
}

ChatCorpus ChatCorpus::build(const std::vector<Session>& sessions, const std::optional<QString>& question,
                             const std::optional<ChatRetrieval>& retrieval, core::Date now, const QString& timeZoneID,
                             int charBudget) {
    std::vector<const Session*> held;
    held.reserve(sessions.size());
    for (const Session& s : sessions) held.push_back(&s);
    ChatSessionTranscripts transcripts(held);
    return build(held, transcripts, question, retrieval, now, timeZoneID, charBudget);
}

std::optional<ChatCorpus::Entry> ChatCorpus::entry(std::int64_t index) const {
    for (const Entry& e : entries)
        if (e.index == index) return e;
    return std::nullopt;
}

}  // namespace chat
