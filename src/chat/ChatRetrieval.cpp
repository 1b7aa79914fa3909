/*
 * Chooses the terms to search for by trying ever looser sets against the transcripts and stopping
 * at the first set that some transcript contains. plan() goes from the question's words to their
 * stems and only then awaits the expander, so a question answered locally costs no model call. The
 * tier it records later decides which sentence catalogueNote() gives the reader about how far the
 * matches can be trusted. keywords() and usable() are the two halves of reading suggestions: the
 * first cuts a reply into candidates, the second reduces candidates to words not tried yet.
 */
#include "chat/ChatRetrieval.h"

#include "chat/JSONReply.h"
#include "core/Log.h"
#include "core/Text.h"

#include <exception>

namespace chat {
namespace {

// A list of texts as log lines print it: ["a", "b"].
QString printedList(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) quoted.append(u'"' + item + u'"');
    return u'[' + quoted.join(QStringLiteral(", ")) + u']';
}

// Turns whatever the expander throws into an empty list, which plan() treats like a reply without
// usable words. `expand` is held by reference across the await, so the caller's copy must live
// until this task ends; plan() ensures that by awaiting it directly.
QCoro::Task<QStringList> suggestedKeywords(const ChatRetrieval::Expander& expand, QString question, QStringList known) {
    try {
        co_return co_await expand(std::move(question), std::move(known));
    } catch (...) {
        co_return QStringList();
    }
}

}  // namespace

QString ChatRetrieval::rawValue(Tier tier) {
    switch (tier) {
    case Tier::exact: return QStringLiteral("exact");
    case Tier::stemmed: return QStringLiteral("stemmed");
    case Tier::expanded: return QStringLiteral("expanded");
    case Tier::unmatched: return QStringLiteral("unmatched");
    }
    return {};
}

// Compares against rawValue() so that each spelling exists once. A new tier has to be added to
// this list too, or its name will not be read back.
std::optional<ChatRetrieval::Tier> ChatRetrieval::tierFromRaw(const QString& raw) {
    for (const Tier tier : {Tier::exact, Tier::stemmed, Tier::expanded, Tier::unmatched})
        if (rawValue(tier) == raw) return tier;
    return std::nullopt;
}

QCoro::Task<ChatRetrieval> ChatRetrieval::plan(QString question, ChatTranscripts& transcripts, Expander expand) {
    const QStringList q = ChatQuery::terms(question);
    // Without a usable word there is nothing to search or expand, so the expander is not asked
    // either.
    if (q.isEmpty()) co_return ChatRetrieval{{}, Tier::unmatched, {}};
    if (transcripts.anyContains(q)) co_return ChatRetrieval{q, Tier::exact, q};
    const QStringList s = ChatQuery::stems(q);
    // The stems lead the list, and the question's own words follow although the check above found
    // none of them.
    if (!s.isEmpty() && transcripts.anyContains(s)) co_return ChatRetrieval{s + q, Tier::stemmed, q};
    if (expand) {
        const QStringList known = q + s;
        const QStringList suggested = co_await suggestedKeywords(expand, question, known);
        // Words and stems already searched without a hit are excluded, so the next scan looks only
        // for new words.
        const QStringList n = usable(suggested, QSet<QString>(known.begin(), known.end()), kMaxExpandedTerms);
        if (!n.isEmpty() && transcripts.anyContains(n)) {
            core::Log::chat().emit(QStringLiteral("retrieval: expanded ") + printedList(q) + QStringLiteral(" → ") +
                                   printedList(n));
            co_return ChatRetrieval{n, Tier::expanded, q};
        }
    }
    core::Log::chat().emit(QStringLiteral("retrieval: nothing matched ") + printedList(q) +
                           QStringLiteral(" — reading transcripts whole"));
    co_return ChatRetrieval{q, Tier::unmatched, q};
}

QCoro::Task<ChatRetrieval> ChatRetrieval::plan(QString question, QStringList transcripts, Expander expand) {
    // Lives in this coroutine's frame, which lasts until the awaited plan ends; the plan holds
    // only a reference to it.
    ChatTextTranscripts texts(std::move(transcripts));
    co_return co_await plan(std::move(question), texts, std::move(expand));
}

QStringList ChatRetrieval::keywords(const QString& reply) {
    if (auto listed = JSONReply::strings(reply, {"keywords", "terms", "words", "synonyms"})) return *listed;
    QStringList out;
    QString piece;
    auto finish = [&] {
        if (!piece.isEmpty()) out.append(core::text::trimmed(piece));
        piece.clear();
    };
    for (const QChar c : reply) {
        if (c == u',' || c == u';' || c == u'\n')
            finish();
        else
            piece += c;
    }
    // The last piece has no separator after it, so it is added here: "budget; hiring" gives
    // "budget" and "hiring".
    finish();
    return out;
}

QStringList ChatRetrieval::usable(const QStringList& candidates, const QSet<QString>& excluding, int limit) {
    QSet<QString> seen = excluding;
    QStringList out;
    // Needed up front because the loop tests the size only after appending, so a limit of 0 would
    // still let one word through.
    if (limit <= 0) return out;
    for (const QString& candidate : candidates)
        for (const QString& word : ChatQuery::terms(candidate)) {
            if (seen.contains(word)) continue;
            seen.insert(word);
            out.append(word);
            if (out.size() >= limit) return out;
        }
    return out;
}

std::optional<QString> ChatRetrieval::catalogueNote() const {
    switch (tier) {
    case Tier::exact: return std::nullopt;
    case Tier::stemmed:
        return QStringLiteral("No transcript contains the question's words exactly; the mentions below are matches "
                              "on word stems (\"pricing\" → \"priced\").");
    case Tier::expanded: {
        QStringList quoted;
        for (const QString& term : terms) quoted.append(u'"' + term + u'"');
        return QStringLiteral("No transcript contains the question's words. The mentions below are matches on "
                              "related terms — ") +
               quoted.join(QStringLiteral(", ")) + QStringLiteral(" — so treat them as a weaker signal than usual.");
    }
    case Tier::unmatched:
        return QStringLiteral("None of the question's words, their stems, or any related term appears in any "
                              "transcript. Nothing below was matched against the question.");
    }
    return std::nullopt;
}

}  // namespace chat
