/*
 * Cuts a growing text buffer into server-sent events and reads the reply text out of each.
 * consume() looks for blank lines and hands each finished event to parse(), which collects its
 * data lines and passes each JSON payload to content(). finish() handles an event left without its
 * blank line when the stream ends. Once the end marker or finish() has set isFinished_, later
 * input is ignored.
 */
#include "llm/SSEDeltaParser.h"

#include "core/JsonReader.h"

namespace llm {

namespace {

using core::json::Reader;

QStringView trimmedSpacesAndTabs(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && (s[begin] == u' ' || s[begin] == u'\t')) ++begin;
    while (end > begin && (s[end - 1] == u' ' || s[end - 1] == u'\t')) --end;
    return s.sliced(begin, end - begin);
}

// Each reader below stands on a value and consumes it whole. The last of
// duplicate keys decides, as when the text is parsed into a DOM.
template <class Inner>
std::optional<std::string> readMember(Reader& r, std::string_view name, Inner inner) {
    // A value of another type is skipped whole, leaving the reader just past it so that the caller
    // can go on with the next member.
    if (r.peek() != Reader::Type::object) {
        r.skip();
        return std::nullopt;
    }
    std::optional<std::string> found;
    if (r.beginObject()) do {
            if (r.key() == name) {
                // Assigned even when inner finds nothing, so {"content":"a","content":""} yields
                // nothing and not "a".
                found = inner(r);
            } else {
                r.skip();
            }
        } while (r.nextMember());
    return found;
}

std::optional<std::string> readNonEmptyString(Reader& r) {
    if (r.peek() != Reader::Type::string) {
        r.skip();
        return std::nullopt;
    }
    const std::string_view s = r.string();
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

std::optional<std::string> readDelta(Reader& r) { return readMember(r, "content", readNonEmptyString); }

std::optional<std::string> readFirstChoice(Reader& r) {
    if (r.peek() != Reader::Type::array) {
        r.skip();
        return std::nullopt;
    }
    std::optional<std::string> found;
    if (r.beginArray()) {
        // Only the first choice counts. The others are still consumed, because the reader must
        // reach the end of the array before the members after it.
        found = readMember(r, "delta", readDelta);
        while (r.nextElement()) r.skip();
    }
    return found;
}

}  // namespace

std::optional<QString> SSEDeltaParser::content(std::string_view payloadJson) {
    try {
        Reader r(payloadJson);
        std::optional<std::string> found = readMember(r, "choices", readFirstChoice);
        // Runs before the result is used, so an error thrown here also discards content already
        // found.
        r.finish();
        if (!found) return std::nullopt;
        return QString::fromUtf8(found->data(), qsizetype(found->size()));
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

SSEDeltaParser::Event SSEDeltaParser::parse(QStringView event) {
    Event result;
    QByteArray utf8;
    qsizetype lineStart = 0;
    // The comparison includes the end so that a last line without a line feed is taken; lineStart
    // then becomes size + 1 and the loop stops.
    while (lineStart <= event.size()) {
        qsizetype lineEnd = event.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = event.size();
        const QStringView line = trimmedSpacesAndTabs(event.sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (!line.startsWith(u"data:")) continue;
        const QStringView payload = trimmedSpacesAndTabs(line.sliced(5));
        // Goes on to the next line instead of returning, so content elsewhere in the same event is
        // kept.
        if (payload == u"[DONE]") {
            result.terminated = true;
            continue;
        }
        if (payload.isEmpty()) continue;
        utf8 = payload.toUtf8();
        if (std::optional<QString> piece = content(std::string_view(utf8.constData(), std::size_t(utf8.size())))) {
            if (result.delta)
                result.delta->append(*piece);
            else
                result.delta = std::move(*piece);
        }
    }
    return result;
}

QStringList SSEDeltaParser::consume(QStringView text) {
    QStringList deltas;
    if (isFinished_) return deltas;
    pending_.append(text);
    qsizetype cursor = 0;  // start of the first event not yet taken
    // Each search resumes slightly before scanned_, as a separator may be split between two
    // slices. After "data: x\n" scanned_ is 8; when "\n" arrives, the search starts at 7 and finds
    // the pair there. Taking the maximum with cursor keeps the start from going negative, which
    // indexOf would count from the end.
    for (;;) {
        // A blank line ends an event; CR LF CR LF counts only where no LF LF is left.
        qsizetype separator = pending_.indexOf(u"\n\n", std::max(cursor, scanned_ - 1));
        qsizetype separatorLength = 2;
        if (separator < 0) {
            separator = pending_.indexOf(u"\r\n\r\n", std::max(cursor, scanned_ - 3));
            separatorLength = 4;
        }
        if (separator < 0) {
            scanned_ = pending_.size();
            break;
        }
        const Event event = parse(QStringView(pending_).sliced(cursor, separator - cursor));
        cursor = separator + separatorLength;
        scanned_ = cursor;
        if (event.delta) deltas.append(*event.delta);
        // Text after the end event is dropped along with the buffer, even if it came in the same
        // slice.
        if (event.terminated) {
            isFinished_ = true;
            pending_.clear();
            scanned_ = 0;
            return deltas;
        }
    }
    // Removes all the events taken in one go, and shifts scanned_ by the same amount so it still
    // points at the same character.
    if (cursor > 0) {
        pending_.remove(0, cursor);
        scanned_ -= cursor;
    }
    return deltas;
}

QStringList SSEDeltaParser::finish() {
    QStringList deltas;
    if (isFinished_ || pending_.isEmpty()) return deltas;
    const Event event = parse(pending_);
    pending_.clear();
    scanned_ = 0;
    // Set so that a consume() after this returns nothing. With an empty buffer the early return
    // leaves the parser open.
    isFinished_ = true;
    if (event.delta) deltas.append(*event.delta);
    return deltas;
}

}  // namespace llm
