#include "sessions/PayloadLineSearch.h"

#include "core/JsonReader.h"
#include "core/TextSearch.h"

namespace sessions {

PayloadLineSearch::PayloadLineSearch(const core::text::InsensitiveQuery& query) : query_(query) {}

void PayloadLineSearch::reset() { nextLine_ = 0; }

bool PayloadLineSearch::lineMatches(std::string_view utf8) {
    // The line is matched as the decoded session would hold it, without a
    // string of its own for each line.
    utf16_.resize(std::size_t(decoder_.requiredSpace(qsizetype(utf8.size()))));
    QChar* end = decoder_.appendToBuffer(utf16_.data(), QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    return query_.isFoundIn(QStringView(utf16_.data(), end - utf16_.data()));
}

PayloadLineSearch::Verdict PayloadLineSearch::search(std::string_view text, bool complete) {
    using Type = core::json::Reader::Type;
    core::json::Reader r(text);
    try {
        if (nextLine_ == 0) {
            // Up to the lines: the members before them are passed over.
            if (!r.beginObject()) return Verdict::notFound;
            for (;;) {
                const bool lines = r.key() == "segments";
                if (lines && r.peek() == Type::array) {
                    if (!r.beginArray()) return Verdict::notFound;
                    nextLine_ = r.position();
                    break;
                }
                if (lines) return Verdict::notFound;  // null: no lines
                r.skip();
                if (!r.nextMember()) return Verdict::notFound;
            }
        }
        r.seek(nextLine_);
        for (;;) {
            if (r.peek() != Type::object) return complete ? Verdict::malformed : Verdict::needsMore;
            if (r.beginObject()) do {
                    if (r.key() == "text" && r.peek() == Type::string) {
                        if (lineMatches(r.string())) return Verdict::found;
                    } else {
                        r.skip();
                    }
                } while (r.nextMember());
            if (!r.nextElement()) return Verdict::notFound;
            nextLine_ = r.position();
        }
    } catch (const core::JsonDecodeError&) {
        // Text cut short ends in what reads as a syntax error.
        return complete ? Verdict::malformed : Verdict::needsMore;
    }
}

}  // namespace sessions
