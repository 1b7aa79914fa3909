#pragma once
// Case- and diacritic-insensitive literal search, without a locale.
//
// Text and query are folded code point by code point (compatibility case folding,
// canonical decomposition, marks that a collator ignores at primary strength
// dropped, Latin letters with strokes and ligatures spelled with plain letters);
// the query matches where its folded form occurs in the folded text starting and
// ending on whole code points of the original. docs/text-matching.md has the rules.
#include <QString>
#include <QStringView>

#include <string>
#include <vector>

namespace core::text {

// The folded form used for matching (mainly for tests and diagnostics).
QString searchFolded(QStringView text);

// A query folded once, to be matched against many texts. Callers trim the query
// themselves; a query that folds to nothing (empty, or only marks) matches nothing.
class InsensitiveQuery {
public:
    explicit InsensitiveQuery(QStringView query);

    bool isEmpty() const { return folded_.empty(); }

    // Whether the query occurs anywhere in the text.
    bool isFoundIn(QStringView text) const;

    // The UTF-16 offset of every match start in the text, overlapping matches
    // included ("aa" in "aaaa" gives 0, 1, 2), in ascending order.
    std::vector<qsizetype> offsetsIn(QStringView text) const;

    // One match: its start and length in the original text. A match in
    // decomposed text can be longer than the query.
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        friend bool operator==(const Range&, const Range&) = default;
    };
    // The matches without overlaps ("aa" in "aaaa" gives 0 and 2): each search
    // continues after the previous match, in ascending order.
    std::vector<Range> rangesIn(QStringView text) const;

private:
    static constexpr std::size_t npos = std::size_t(-1);
    // First position >= from in the folded units where the folded query occurs, or npos.
    std::size_t find(const char16_t* folded, std::size_t size, std::size_t from) const;
    // Calls onMatch(original offset) for each match that starts and ends on whole
    // code points, until it returns false.
    template <bool kWithOrigin, class OnMatch>
    void forEachMatch(QStringView text, OnMatch onMatch) const;

    std::u16string folded_;
};

}  // namespace core::text
