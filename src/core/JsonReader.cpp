/*
 * Reads JSON text front to back through one cursor, pos_, without building a tree. Callers look at
 * the next value with peek and then call the read that matches; for containers they loop on
 * beginObject, key and nextMember, or beginArray and nextElement, and finish checks that nothing
 * follows. Syntax errors throw JsonSyntaxError with the byte offset, while the typed read
 * functions at the end throw JsonDecodeError with the key when the value has the wrong type.
 * Strings come back as views into the text or into the shared buffer scratch_, which the next
 * string with an escape overwrites.
 */
#include "core/JsonReader.h"

#include "core/Text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Past the end this gives 0, which matches none of the bytes callers look for, so truncated text
// takes the same failing branch as a wrong byte and lookahead needs no bounds checks.
unsigned char byteAt(std::string_view text, std::size_t at) { return at < text.size() ? (unsigned char)text[at] : 0; }

// Appends one code point in one to four bytes; U+20AC becomes E2 82 AC. Surrogates are not checked
// here, so unescape has to combine or reject them first.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// strtod in the C locale, for the numbers from_chars calls out of range.
double strtodC(const std::string& token) {
    // Plain strtod follows the process locale, where the decimal point may be a comma. The C
    // locale object is created on first use and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(token.c_str(), nullptr, c);
}

}  // namespace

Reader::Reader(std::string_view text) : text_(text) {
    // A leading byte-order mark is allowed, but only a whole one.
    if (byteAt(text_, 0) == 0xEF) {
        if (byteAt(text_, 1) != 0xBB || byteAt(text_, 2) != 0xBF) fail("invalid byte-order mark");
        pos_ = 3;
    }
}

void Reader::fail(const char* what) const {
    throw JsonSyntaxError(std::string(what) + " at byte " + std::to_string(pos_));
}

// Consumes exactly one expected character. On a mismatch pos_ stays on the offending byte, so the
// offset in the message points at it.
void Reader::expectAfterSpace(char c) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != c)
        fail(pos_ >= text_.size() ? "unexpected end of text" : "unexpected character");
    ++pos_;
}

// Tells the type from the first character alone and consumes only the space before it. The rest of
// the value is still unchecked: "nul" counts as null here and fails later in null().
Reader::Type Reader::peekAfterSpace() {
    skipSpace();
    if (pos_ >= text_.size()) fail("unexpected end of text");
    switch (text_[pos_]) {
    case '{': return Type::object;
    case '[': return Type::array;
    case '"': return Type::string;
    case 't':
    case 'f': return Type::boolean;
    case 'n': return Type::null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Type::number;
    default: fail("unexpected character");
    }
}

// Returns false for an empty object, with its '}' already consumed, so the caller must not ask for
// a key or a next member. After true, the next call has to be key().
bool Reader::beginObject() {
    expect('{');
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return false;
    }
    return true;
}

std::string_view Reader::key() {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a key");
    // The view may point into scratch_, so a caller that needs the key after reading a string
    // value must copy it or finish comparing it first.
    std::string_view k = string();
    expect(':');
    return k;
}

bool Reader::nextMemberAfterSpace() {
    skipSpace();
    if (pos_ < text_.size()) {
        // True means only that a comma was consumed. A trailing comma as in {"a":1,} is caught by
        // the following key(), which insists on a quote.
        if (text_[pos_] == ',') return ++pos_, true;
        if (text_[pos_] == '}') return ++pos_, false;
    }
    fail("expected ',' or '}'");
}

bool Reader::beginArray() {
    expect('[');
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
        ++pos_;
        return false;
    }
    return true;
}

bool Reader::nextElementAfterSpace() {
    skipSpace();
    if (pos_ < text_.size()) {
        if (text_[pos_] == ',') return ++pos_, true;
        if (text_[pos_] == ']') return ++pos_, false;
    }
    fail("expected ',' or ']'");
}

// Returns the length of the multi-byte character at `at`, or fails. Only the second byte has a
// special range, which depends on the lead: after E0 it starts at A0 to bar overlong forms, after
// ED it ends at 9F to bar surrogates, and F0 and F4 bound the four-byte range likewise. C0, C1 and
// stray continuation bytes fail as leads.
std::size_t Reader::utf8Sequence(std::size_t at) const {
    // Well-formed UTF-8 only: no overlong forms, surrogates or values above U+10FFFF.
    const unsigned char b0 = byteAt(text_, at);
    unsigned char lo = 0x80, hi = 0xBF;
    std::size_t length;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        fail("invalid UTF-8");
    }
    const unsigned char b1 = byteAt(text_, at + 1);
    if (b1 < lo || b1 > hi) fail("invalid UTF-8");
    for (std::size_t i = 2; i < length; ++i) {
        const unsigned char b = byteAt(text_, at + i);
        if (b < 0x80 || b > 0xBF) fail("invalid UTF-8");
    }
    return length;
}

// pos_ advances only past accepted digits, so a failure reports the first bad one.
unsigned Reader::hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
        const char c = pos_ < text_.size() ? text_[pos_] : '\0';
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= unsigned(c - 'A' + 10);
        else
            fail("invalid \\u escape");
    }
    return value;
}

// Decodes one escape into scratch_. Expects pos_ on the backslash and leaves it just after the
// escape, including the second half of a surrogate pair.
void Reader::unescape() {
    ++pos_;  // the backslash
    const char c = pos_ < text_.size() ? text_[pos_++] : '\0';
    switch (c) {
    case '"': scratch_ += '"'; return;
    case '\\': scratch_ += '\\'; return;
    case '/': scratch_ += '/'; return;
    case 'b': scratch_ += '\b'; return;
    case 'f': scratch_ += '\f'; return;
    case 'n': scratch_ += '\n'; return;
    case 'r': scratch_ += '\r'; return;
    case 't': scratch_ += '\t'; return;
    case 'u': break;
    default: --pos_; fail("invalid escape");
    }
    char32_t code = hex4();
    if (code >= 0xDC00 && code <= 0xDFFF) fail("unpaired low surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (byteAt(text_, pos_) != '\\' || byteAt(text_, pos_ + 1) != 'u') fail("unpaired high surrogate");
        pos_ += 2;
        const char32_t low = hex4();
        if (low < 0xDC00 || low > 0xDFFF) fail("unpaired high surrogate");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(scratch_, code);
}

// Works in two phases: a scan that can return a slice of the text without copying, and, from the
// first backslash on, a loop that builds the decoded string in scratch_.
std::string_view Reader::string() {
    expect('"');
    const std::size_t start = pos_;
    // Most strings hold no escapes and are returned in place.
    while (pos_ < text_.size()) {
#if defined(__SSE2__)
        // Sixteen bytes a step while none is a quote, a backslash, a control
        // character or part of a multi-byte character (those are below 0x20
        // or 0x80 and above as signed bytes).
        if (pos_ + 16 <= text_.size()) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + pos_));
            const __m128i stop = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            const int mask = _mm_movemask_epi8(stop);
            if (mask == 0) {
                pos_ += 16;
                continue;
            }
            // Bit i of the mask belongs to byte i, so the lowest set bit is the first byte needing
            // attention; for abc" it is bit 3. The scalar code below then decides what that byte
            // is.
            pos_ += std::size_t(__builtin_ctz(unsigned(mask)));
        }
#endif
        const unsigned char c = (unsigned char)text_[pos_];
        if (c == '"') return text_.substr(start, pos_++ - start);
        if (c == '\\') break;
        if (c < 0x20) fail("control character in string");
        pos_ += c < 0x80 ? 1 : utf8Sequence(pos_);
    }
    // Keeps the plain part already scanned. If the scan ran off the end instead of meeting a
    // backslash, the loop below does not run and the string fails as unterminated.
    scratch_.assign(text_.data() + start, pos_ - start);
    while (pos_ < text_.size()) {
        const unsigned char c = (unsigned char)text_[pos_];
        if (c == '"') {
            ++pos_;
            return scratch_;
        }
        if (c == '\\') {
            unescape();
            continue;
        }
        // The plain characters up to the next escape or quote, appended at once.
        const std::size_t run = pos_;
        while (pos_ < text_.size()) {
            const unsigned char d = (unsigned char)text_[pos_];
            if (d == '"' || d == '\\') break;
            if (d < 0x20) fail("control character in string");
            pos_ += d < 0x80 ? 1 : utf8Sequence(pos_);
        }
        scratch_.append(text_.data() + run, pos_ - run);
    }
    fail("unterminated string");
}

// Compares only the letters of the literal. In "truex" the x is left for the next read to reject.
bool Reader::boolean() {
    skipSpace();
    if (text_.substr(pos_, 4) == "true") return pos_ += 4, true;
    if (text_.substr(pos_, 5) == "false") return pos_ += 5, false;
    fail("invalid literal");
}

void Reader::null() {
    skipSpace();
    if (text_.substr(pos_, 4) != "null") fail("invalid literal");
    pos_ += 4;
}

// Checks the JSON grammar by hand first, then converts. The kind follows the spelling: 12 is an
// integer, while 12.0 and 1e3 are floating.
Reader::Number Reader::number() {
    skipSpace();
    const std::size_t start = pos_;
    const bool negative = byteAt(text_, pos_) == '-';
    if (negative) ++pos_;
    auto digits = [&] {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
        if (pos_ == from) fail("invalid number");
    };
    const std::size_t intStart = pos_;
    // A leading zero stands alone, so 012 reads as 0 and leaves "12" behind, which the caller's
    // next step rejects.
    if (byteAt(text_, pos_) == '0')
        ++pos_;
    else
        digits();
    const std::size_t intEnd = pos_;
    bool integral = true;
    if (byteAt(text_, pos_) == '.') {
        ++pos_;
        digits();
        integral = false;
    }
    if (byteAt(text_, pos_) == 'e' || byteAt(text_, pos_) == 'E') {
        ++pos_;
        if (byteAt(text_, pos_) == '+' || byteAt(text_, pos_) == '-') ++pos_;
        digits();
        integral = false;
    }

    Number n;
    if (integral) {
        // Integers that fit 64 bits stay integers; longer ones become doubles.
        std::uint64_t magnitude = 0;
        bool fits = true;
        for (std::size_t i = intStart; i < intEnd && fits; ++i) {
            const unsigned digit = unsigned(text_[i] - '0');
            // Tests before multiplying whether magnitude * 10 + digit still fits. For
            // 18446744073709551615 the last step compares 1844674407370955161 with (UINT64_MAX -
            // 5) / 10, which is equal and fits; a final 6 would lower the limit by one and fail.
            fits = magnitude <= (UINT64_MAX - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
        if (fits && !negative) {
            n.kind = Number::Kind::unsignedInteger;
            n.unsignedValue = magnitude;
            return n;
        }
        if (fits && magnitude <= std::uint64_t(INT64_MAX) + 1) {
            n.kind = Number::Kind::signedInteger;
            // INT64_MIN has no positive counterpart in 64 bits, so its magnitude, 2^63, cannot be
            // cast and negated like the others.
            n.signedValue = magnitude == std::uint64_t(INT64_MAX) + 1 ? INT64_MIN : -std::int64_t(magnitude);
            return n;
        }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    n.kind = Number::Kind::floating;
    const auto [end, error] = std::from_chars(first, last, n.floatValue);
    if (error == std::errc::result_out_of_range) {
        // Underflow gives the nearest subnormal or zero; overflow is an error.
        n.floatValue = strtodC(std::string(first, last));
        if (!std::isfinite(n.floatValue)) fail("number overflow");
    } else if (error != std::errc() || end != last) {
        fail("invalid number");
    }
    return n;
}

// Passes over one whole value while still checking its syntax. Nesting is tracked in a string
// rather than by recursion, so deep input costs one character a level, not stack. For {"a":[1]}
// open grows to "}]", and after the 1 both brackets are popped in turn. Empty containers are never
// pushed, since their begin call has consumed the closing bracket.
void Reader::skip() {
    std::string open;  // the closing bracket of each container we are in, innermost last
    for (;;) {
        switch (peek()) {
        case Type::object:
            if (beginObject()) {
                open += '}';
                key();
                continue;
            }
            break;
        case Type::array:
            if (beginArray()) {
                open += ']';
                continue;
            }
            break;
        case Type::string: string(); break;
        case Type::number: number(); break;
        case Type::boolean: boolean(); break;
        case Type::null: null(); break;
        }
        // A value is done: close what ends here, then go on to the next member or element.
        for (;;) {
            if (open.empty()) return;
            const bool inObject = open.back() == '}';
            if (inObject ? nextMember() : nextElement()) {
                // The key of the next member must be consumed here, because the outer loop expects
                // to stand before a value.
                if (inObject) key();
                break;
            }
            open.pop_back();
        }
    }
}

// Call this after the top-level value; the other reads stop where their value ends and do not
// notice text behind it.
void Reader::finish() {
    skipSpace();
    if (pos_ != text_.size()) fail("unexpected text after the value");
}

// ---- typed reads ---------------------------------------------------------------

void read(Reader& r, QString& out, const char* key) {
    // Peeking first turns a wrong type, null included, into an error naming the key, before
    // anything is consumed or `out` is touched. The overloads below do the same.
    if (r.peek() != Reader::Type::string) throw JsonDecodeError(key, "expected a string");
    const std::string_view s = r.string();
    out = QString::fromUtf8(s.data(), qsizetype(s.size()));
}

void read(Reader& r, bool& out, const char* key) {
    if (r.peek() != Reader::Type::boolean) throw JsonDecodeError(key, "expected a boolean");
    out = r.boolean();
}

void read(Reader& r, double& out, const char* key) {
    if (r.peek() != Reader::Type::number) throw JsonDecodeError(key, "expected a number");
    const Reader::Number n = r.number();
    switch (n.kind) {
    case Reader::Number::Kind::signedInteger: out = double(n.signedValue); break;
    // Integers beyond 2^53 may be rounded here: 9007199254740993 has no exact double.
    case Reader::Number::Kind::unsignedInteger: out = double(n.unsignedValue); break;
    case Reader::Number::Kind::floating: out = n.floatValue; break;
    }
}

void read(Reader& r, std::int64_t& out, const char* key) {
    if (r.peek() != Reader::Type::number) throw JsonDecodeError(key, "expected an integer");
    const Reader::Number n = r.number();
    switch (n.kind) {
    case Reader::Number::Kind::signedInteger: out = n.signedValue; return;
    case Reader::Number::Kind::unsignedInteger:
        if (n.unsignedValue > std::uint64_t(INT64_MAX)) throw JsonDecodeError(key, "integer out of range");
        out = std::int64_t(n.unsignedValue);
        return;
    case Reader::Number::Kind::floating: {
        // An integral float (e.g. 12.0) is accepted; a fraction is not.
        const double d = n.floatValue;
        // The range test must come first, since casting a double outside it is undefined. Both
        // literals round to 2^63, and the upper bound is exclusive because 2^63 itself does not
        // fit. 1e3 gives 1000, while 12.5 truncates to 12 and is refused.
        if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18 && d == double(std::int64_t(d))) {
            out = std::int64_t(d);
            return;
        }
        throw JsonDecodeError(key, "expected an integer");
    }
    }
}

// A date is stored as a bare number of seconds, so it is accepted or refused by the rules for that
// field's type.
void read(Reader& r, Date& out, const char* key) { read(r, out.seconds, key); }

void read(Reader& r, QUuid& out, const char* key) {
    QString text;
    read(r, text, key);
    std::optional<QUuid> id = core::text::parseUuid(text);
    if (!id) throw JsonDecodeError(key, "malformed UUID");
    out = *id;
}

}  // namespace core::json
