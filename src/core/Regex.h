#pragma once
// An ICU regular expression, compiled once and shared between threads (a call
// borrows a matcher no other call is using). The syntax is ICU's: "\s" is
// [\t\n\f\r\p{Z}], "$" also matches before a final line terminator.
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

namespace core::text {

// Where a match and its groups lie, in UTF-16 units. Group 0 is the whole
// match; a group that took no part has start -1.
struct RegexMatch {
    struct Span {
        qsizetype start = -1;
        qsizetype length = 0;
        bool matched() const { return start >= 0; }
        qsizetype end() const { return start + length; }
        friend bool operator==(const Span&, const Span&) = default;
    };
    std::vector<Span> groups;

    Span whole() const { return groups.empty() ? Span{} : groups.front(); }
    Span group(std::size_t index) const { return index < groups.size() ? groups[index] : Span{}; }
    QStringView text(QStringView in, std::size_t index) const {
        const Span s = group(index);
        return s.matched() ? in.sliced(s.start, s.length) : QStringView();
    }
    friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

class Regex {
public:
    // Compile options; `multiline` lets "^" and "$" match at line boundaries.
    enum Option : unsigned { none = 0, multiline = 1 };
    explicit Regex(const char16_t* pattern, unsigned options = none);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool isValid() const { return pattern_ != nullptr; }
    // Where the first match starts (in UTF-16 units), or -1.
    qsizetype indexIn(QStringView text) const;
    bool foundIn(QStringView text) const { return indexIn(text) >= 0; }
    // Whether a match lies within the last `tailUnits` UTF-16 units (one more
    // when the cut would split a surrogate pair). The text before stays visible
    // to "^", "\b" and look-behind, so for a pattern anchored at the end whose
    // match is never longer than the tail this gives what foundIn gives,
    // without reading a long text from its start.
    bool foundInTail(QStringView text, qsizetype tailUnits) const;
    // The first match that starts at or after `from`, with its groups. The
    // text before `from` stays visible to look-behind; "^" still means the
    // text's start.
    std::optional<RegexMatch> match(QStringView text, qsizetype from = 0) const;
    // Every match, in order, each searched for after the one before.
    std::vector<RegexMatch> allMatches(QStringView text) const;
    // Whether the whole text is one match.
    bool matchesWhole(QStringView text) const;
    // The text with every match replaced; "$1" in `replacement` stands for
    // the first group, "\$" for a dollar sign.
    QString replacingMatches(const QString& text, QStringView replacement) const;
    // The text with every match removed.
    QString removingMatches(const QString& text) const { return replacingMatches(text, {}); }

private:
    struct Compiled;  // the ICU pattern and its idle matchers, kept out of this header
    class Borrowed;   // one call's matcher
    std::unique_ptr<Compiled> pattern_;
};

}  // namespace core::text
