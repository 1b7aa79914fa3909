#pragma once
// Which search terms the catalogue counts for a question, and how far they can
// be trusted: the question's own words, else their stems, else keywords a
// language model suggests; the first kind found in some transcript wins.
#include "chat/ChatTranscripts.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace chat {

struct ChatRetrieval {
    enum class Tier {
        exact,      // a question term occurs in some transcript
        stemmed,    // none does, but a stem of one does
        expanded,   // neither, but a suggested keyword does
        unmatched,  // nothing occurs, or the question has no usable words
    };

    QStringList terms;  // what the catalogue counts, lower case
    Tier tier = Tier::unmatched;
    QStringList questionTerms;  // ChatQuery::terms of the question

    friend bool operator==(const ChatRetrieval&, const ChatRetrieval&) = default;

    static QString rawValue(Tier tier);
    static std::optional<Tier> tierFromRaw(const QString& raw);

    // Suggests keywords for (question, known terms); may throw, which counts
    // as suggesting nothing.
    using Expander = std::function<QCoro::Task<QStringList>(QString question, QStringList known)>;

    static constexpr int kMaxExpandedTerms = 8;

    // The plan for a question over the given transcripts (which must outlive
    // the task); `expand` may be empty. Never fails.
    static QCoro::Task<ChatRetrieval> plan(QString question, ChatTranscripts& transcripts, Expander expand);
    // The same over plain transcript texts.
    static QCoro::Task<ChatRetrieval> plan(QString question, QStringList transcripts, Expander expand);

    // Candidate keywords from the expander's reply: the strings under
    // "keywords", "terms", "words" or "synonyms" of its first JSON object, else
    // its pieces between commas, semicolons and line feeds, trimmed.
    static QStringList keywords(const QString& reply);
    // The new words of the candidates (each split by ChatQuery::terms), none of
    // `excluding`, at most `limit`.
    static QStringList usable(const QStringList& candidates, const QSet<QString>& excluding, int limit);

    // What the catalogue says under its header about the matches; none for `exact`.
    std::optional<QString> catalogueNote() const;
};

}  // namespace chat
