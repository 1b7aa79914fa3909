#pragma once
// The lexical front end of chat over meetings: a question becomes a few
// lower-case search terms, looser stems of them, and excerpts cut around a
// term. No embeddings: terms are searched as plain substrings. Lengths and
// positions count user-perceived characters (grapheme clusters).
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace chat {

struct ChatQuery {
    ChatQuery() = delete;

    // A search term with how often it was found: occurrences within one
    // meeting's transcript, or the number of meetings in the catalogue's list.
    struct Match {
        QString term;
        std::int64_t count = 0;
        friend bool operator==(const Match&, const Match&) = default;
    };

    static constexpr int kMaxTerms = 8;
    static constexpr int kMinTermLength = 3;
    static constexpr int kMinStemLength = 4;

    // The 56 English words a question is stripped of, built once.
    static const QSet<QString>& stopWords();

    // Up to 8 distinct lower-case words of at least 3 characters that are not
    // stop words, in first-occurrence order. A word is a maximal run of
    // characters whose first code point is a letter or a number.
    static QStringList terms(const QString& text);
    // One stem per term where a suffix leaves at least 4 characters; only stems
    // that are neither a given term nor an earlier stem, in term order.
    static QStringList stems(const QStringList& terms);
    // About `width` characters of `text` around the first match of `term`
    // (case and accents ignored), on one line, with "…" where it was cut; none
    // when the term is not found or nothing is left.
    static std::optional<QString> snippet(const QString& term, const QString& text, int width);

    // Number of user-perceived characters. Text below U+0300 (Latin-1, the
    // catalogue's separators) is counted without a break iterator: nothing
    // there joins a cluster but CR LF.
    static qsizetype length(QStringView text);

    // How a transcript is prepared for counting: lower-cased (locale-free) and
    // composed (NFC), so canonically equal spellings count alike.
    static QString countable(const QString& text);
    // Non-overlapping occurrences of a lower-case term in countable text, left
    // to right. A match counts only where the text's character ends with the
    // term's: "cafe" is not found in a decomposed "café".
    static std::int64_t occurrences(QStringView term, QStringView countableText);
    // Whether there is at least one.
    static bool occursIn(QStringView term, QStringView countableText);

private:
    // The next counted match at or after `from`, or -1.
    static qsizetype nextOccurrence(QStringView term, QStringView countableText, qsizetype from);
};

inline size_t qHash(const ChatQuery::Match& m, size_t seed = 0) { return qHashMulti(seed, m.term, m.count); }

}  // namespace chat
