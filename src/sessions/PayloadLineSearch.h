#pragma once
// Whether a line of a session holds a query, read from the session's JSON
// text without decoding the session: the lines' texts are read in order and
// reading stops at the first that matches, every other value is passed over.
// The text may come in pieces (a long payload read a block at a time): each
// call gets the same first bytes and more, and goes on where the last one
// stopped.
#include <QStringDecoder>

#include <string_view>
#include <vector>

namespace core::text {
class InsensitiveQuery;
}

namespace sessions {

class PayloadLineSearch {
public:
    enum class Verdict {
        found,      // a line's text holds the query
        notFound,   // the whole text was read: no line does
        needsMore,  // the text so far ends before an answer
        malformed,  // the whole text was read and is not a session's JSON
    };

    explicit PayloadLineSearch(const core::text::InsensitiveQuery& query);

    // Starts over for another session's text.
    void reset();
    // `text`: the session's JSON so far; `complete`: nothing follows it.
    Verdict search(std::string_view text, bool complete);

private:
    bool lineMatches(std::string_view utf8);

    const core::text::InsensitiveQuery& query_;
    // Where the next line starts once the lines were reached; 0 before.
    std::size_t nextLine_ = 0;
    QStringDecoder decoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::vector<QChar> utf16_;
};

}  // namespace sessions
