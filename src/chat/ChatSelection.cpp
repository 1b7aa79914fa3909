/*
 * Turns a model's free-form reply into catalogue entries. parse() collects numbers from the
 * reply's JSON object if a known key holds a usable value, otherwise from the text by pattern,
 * then drops repeats, looks each number up in the corpus and cuts the result to the limit. The
 * helpers separate "no usable answer" (none) from "an answer naming nothing" (an empty list), and
 * only the former lets the search move on to the next key or to the text. The transcripts flag is
 * read separately from the same reply and does not depend on where the numbers came from.
 */
#include "chat/ChatSelection.h"

#include "chat/JSONReply.h"
#include "core/Json.h"
#include "core/Regex.h"
#include "core/Text.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace chat {

namespace {

const char* const kSelectionKeys[] = {"sessions", "session", "indices", "meetings", "ids"};
const char* const kFlagKeys[] = {"needs_transcripts", "needsTranscripts", "need_transcripts", "needs_transcript"};

// The reply's first JSON object, or none.
std::optional<core::Json> selectionObject(const QString& reply) {
    const auto object = JSONReply::firstObject(reply);
    if (!object) return std::nullopt;
    core::Json json = core::json::parseOrDiscarded(object->toStdString());
    if (!json.is_object()) return std::nullopt;
    return json;
}

// How a JSON value reads as a selection number.
struct SelectionNumber {
    enum Kind { notNumber, whole, fractional } kind = notNumber;
    std::optional<std::int64_t> value;  // cut toward zero; none outside the 64-bit range
};

// Kind and value are separate so that a number too large to hold still counts as a number.
// Examples: 2.0 is whole with value 2, 2.7 is fractional with value 2, and -2.7 is fractional with
// value -2.
SelectionNumber selectionNumber(const core::Json& v) {
    // The library reports unsigned numbers as integers too, so they are excluded here and get
    // their own range check below.
    if (v.is_number_integer() && !v.is_number_unsigned()) return {SelectionNumber::whole, v.get<std::int64_t>()};
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return {SelectionNumber::whole, std::nullopt};
        return {SelectionNumber::whole, std::int64_t(u)};
    }
    if (!v.is_number_float()) return {};
    const double d = v.get<double>();
    const double cut = std::trunc(d);
    const SelectionNumber::Kind kind = cut == d ? SelectionNumber::whole : SelectionNumber::fractional;
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(cut) || cut >= 9223372036854775808.0 || cut < -9223372036854775808.0)
        return {kind, std::nullopt};
    // Reached only for values within range, as converting a double outside it to an integer is
    // undefined behaviour.
    return {kind, std::int64_t(cut)};
}

// An optional sign and ASCII digits only, within the 64-bit range.
std::optional<std::int64_t> decimalInteger(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) i = 1;
    if (i >= text.size()) return std::nullopt;
    // Checked by hand because toLongLong() also accepts surrounding white space. Its `ok` flag is
    // still needed for digit strings that overflow.
    for (qsizetype k = i; k < text.size(); ++k)
        if (text[k] < u'0' || text[k] > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return std::int64_t(value);
}

// The numbers of a key's value, or none when the value is of no usable kind.
std::optional<std::vector<std::int64_t>> numbersOf(const core::Json& v) {
    std::vector<std::int64_t> out;
    if (!v.is_array()) {
        const SelectionNumber n = selectionNumber(v);
        // A lone fraction makes the key unusable, so jsonIndices() tries the next one. A whole
        // number beyond 64 bits gives an empty list instead, which does count as an answer.
        if (n.kind != SelectionNumber::whole) return std::nullopt;
        if (n.value) out.push_back(*n.value);
        return out;
    }
    bool allNumbers = true, allStrings = true;
    for (const auto& element : v) {
        if (selectionNumber(element).kind == SelectionNumber::notNumber) allNumbers = false;
        if (!element.is_string()) allStrings = false;
    }
    // An empty array leaves both flags true and ends here as an empty list: the model chose
    // nothing. [2, 3.7] gives 2 and 3.
    if (allNumbers) {
        // Whole numbers as they are, others cut toward zero (a whole number cuts to itself).
        for (const auto& element : v)
            if (const auto n = selectionNumber(element); n.value) out.push_back(*n.value);
        return out;
    }
    // Strings that are not plain integers are skipped one by one: ["1", " 2 ", "x"] gives 1 and 2.
    if (allStrings) {
        for (const auto& element : v) {
            const QString text = core::text::trimmed(core::toQString(element.get_ref<const std::string&>()));
            if (const auto n = decimalInteger(text)) out.push_back(*n);
        }
        return out;
    }
    // In a mixed array only the whole numbers count, so [1, "2", 3.5] gives just 1.
    for (const auto& element : v)
        if (const auto n = selectionNumber(element); n.kind == SelectionNumber::whole && n.value)
            out.push_back(*n.value);
    return out;
}

// Group 1 of every match that reads as a decimal integer.
std::vector<std::int64_t> selectionMatches(const core::text::Regex& pattern, const QString& text) {
    std::vector<std::int64_t> out;
    for (const core::text::RegexMatch& m : pattern.allMatches(text)) {
        const QStringView number = m.text(text, 1);
        if (number.isEmpty()) continue;
        if (const auto n = decimalInteger(number.toString())) out.push_back(*n);
    }
    return out;
}

}  // namespace

// The order of kSelectionKeys decides when several keys are present. A key whose value is
// unusable, such as null or text, is passed over in favour of the next.
std::optional<std::vector<std::int64_t>> ChatSelection::jsonIndices(const QString& reply) {
    const auto json = selectionObject(reply);
    if (!json) return std::nullopt;
    for (const char* key : kSelectionKeys) {
        const auto it = json->find(key);
        if (it == json->end()) continue;
        if (auto numbers = numbersOf(*it)) return numbers;
    }
    return std::nullopt;
}

ChatSelection::Result ChatSelection::parse(const QString& reply, const ChatCorpus& corpus, int limit) {
    static const core::text::Regex bracketed(uR"(\[\s*(\d{1,4})\s*\])");
    // The number must stand alone: "v2" fails on the letter before it, "2.5" gives neither 2 nor
    // 5, and "12345" is not cut to four digits. A full stop at the end of a sentence is allowed,
    // so "Read 3." gives 3.
    static const core::text::Regex standalone(uR"((?<![\w.])(\d{1,4})(?!\d)(?!\.\d))");

    std::vector<std::int64_t> numbers;
    if (auto fromJSON = jsonIndices(reply)) {
        numbers = std::move(*fromJSON);
    } else {
        numbers = selectionMatches(bracketed, reply);
        // Free-standing numbers are a last resort, since they may be years or amounts: "[1] from
        // 2024" gives only 1.
        if (numbers.empty()) numbers = selectionMatches(standalone, reply);
    }

    Result result;
    std::vector<ChatCorpus::Entry> matched;
    QSet<std::int64_t> seen;
    for (const std::int64_t n : numbers) {
        if (seen.contains(n)) continue;
        seen.insert(n);
        if (auto entry = corpus.entry(n))
            matched.push_back(std::move(*entry));
        else
            result.unknownIndices.push_back(n);
    }
    // A negative limit is raised to 0 first; converted directly it would become a huge size and
    // keep everything.
    const std::size_t keep = std::size_t(std::max(limit, 0));
    // Taken before the cut, and from existing meetings only, so unknown numbers and repeats do not
    // count as overflow.
    result.overflowed = matched.size() > keep;
    if (matched.size() > keep) matched.resize(keep);
    result.selected = std::move(matched);
    result.needsTranscripts = needsTranscripts(reply);
    return result;
}

std::optional<bool> ChatSelection::needsTranscripts(const QString& reply) {
    const auto json = selectionObject(reply);
    if (!json) return std::nullopt;
    // A value that reads as neither yes nor no, such as 0.5 or "maybe", does not end the search;
    // the next spelling of the key is tried.
    for (const char* key : kFlagKeys) {
        const auto it = json->find(key);
        if (it == json->end()) continue;
        if (it->is_boolean()) return it->get<bool>();
        if (const auto n = selectionNumber(*it); n.kind == SelectionNumber::whole) {
            // A whole number beyond the 64-bit range is still not 0.
            return !n.value || *n.value != 0;
        }
        if (it->is_string()) {
            const QString word =
                core::text::lowercased(core::text::trimmed(core::toQString(it->get_ref<const std::string&>())));
            if (word == u"true" || word == u"yes" || word == u"1") return true;
            if (word == u"false" || word == u"no" || word == u"0") return false;
        }
    }
    return std::nullopt;
}

}  // namespace chat
