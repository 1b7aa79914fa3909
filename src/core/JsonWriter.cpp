/*
 * Builds JSON text in one growing byte buffer, driven by calls that open and close containers and
 * write keys and values. Before a key, a value or an opening bracket goes out, separate() looks at
 * the flags left by the previous call and puts the comma and, in the pretty layout, the line break
 * that is due. The bytes then go into space obtained from room(), and used_ advances by what was
 * really written. Callers must pair each begin with its end and write one value after each key, as
 * the nesting is taken as given.
 */
#include "core/JsonWriter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core::json {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// Writes an ASCII character as the DOM writer does: short escapes where JSON
// has them, \u00xx for other control characters. Needs 6 bytes of room.
char* putAscii(char* out, char c) {
    switch (c) {
    case '"':
        *out++ = '\\';
        *out++ = '"';
        return out;
    case '\\':
        *out++ = '\\';
        *out++ = '\\';
        return out;
    case '\b':
        *out++ = '\\';
        *out++ = 'b';
        return out;
    case '\f':
        *out++ = '\\';
        *out++ = 'f';
        return out;
    case '\n':
        *out++ = '\\';
        *out++ = 'n';
        return out;
    case '\r':
        *out++ = '\\';
        *out++ = 'r';
        return out;
    case '\t':
        *out++ = '\\';
        *out++ = 't';
        return out;
    default: break;
    }
    if ((unsigned char)c < 0x20) {
        *out++ = '\\';
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHexLower[(unsigned char)c >> 4];
        *out++ = kHexLower[c & 0xF];
        return out;
    }
    *out++ = c;
    return out;
}

}  // namespace

QString quoted(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 8 + 2);
    out.append(u'"');
    const QChar* s = text.data();
    qsizetype plain = 0;  // where the run of characters that need no escape began
    char escape[6];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = s[i].unicode();
        // Units above 0x7F pass as they are because the result is UTF-16. Whatever gets beyond
        // this test is below 0x80, so the cast to char loses nothing.
        if (c >= 0x20 && c != u'"' && c != u'\\') continue;
        // For a"b this appends a, then the escaped quote, and sets plain to 2, which leaves b to
        // the append after the loop.
        out.append(s + plain, i - plain);
        const char* end = putAscii(escape, char(c));
        out.append(QLatin1String(escape, qsizetype(end - escape)));
        plain = i + 1;
    }
    out.append(s + plain, text.size() - plain);
    out.append(u'"');
    return out;
}

char* Writer::room(std::size_t bytes) {
    // With 4000 of 4096 bytes used, a request for 200 grows the buffer to 8192. used_ does not
    // move here: the caller adds what it wrote, and must not keep the pointer across another call
    // that may grow the buffer.
    if (capacity_ - used_ < bytes) reserve(std::max({capacity_ * 2, used_ + bytes, std::size_t(4096)}));
    return buffer_.get() + used_;
}

void Writer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    // realloc moves large blocks by remapping them rather than copying.
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), bytes));
    // On failure the old block still belongs to buffer_, so the text written so far survives the
    // exception.
    if (!grown) throw std::bad_alloc();
    // realloc has already given up the old block; without the release, reset would free it a
    // second time.
    buffer_.release();
    buffer_.reset(grown);
    capacity_ = bytes;
}

void Writer::put(char c) {
    *room(1) = c;
    ++used_;
}

void Writer::newLine() {
    char* out = room(1 + 2 * depth_);
    *out = '\n';
    std::fill_n(out + 1, 2 * depth_, ' ');
    used_ += 1 + 2 * depth_;
}

void Writer::separate() {
    // endKey() clears afterValue_, so no comma comes between a key and its value. In the pretty
    // layout afterKey_ also keeps the value on the key's line, and a top-level value gets no line
    // break before it.
    if (afterValue_) put(',');
    if (!pretty_) return;
    if (afterKey_)
        afterKey_ = false;
    else if (depth_ > 0)
        newLine();
}

void Writer::open(char bracket) {
    separate();
    put(bracket);
    ++depth_;
    afterValue_ = false;
}

void Writer::close(char bracket) {
    // Lowered before the line break, so that the bracket is indented like the line that opened the
    // container and not like its members.
    --depth_;
    // An empty container stays on its line.
    if (pretty_ && afterValue_) newLine();
    put(bracket);
    // The closed container is itself a value, so a following sibling gets its comma.
    afterValue_ = true;
}

void Writer::beginObject() { open('{'); }

void Writer::endObject() { close('}'); }

void Writer::beginArray() { open('['); }

void Writer::endArray() { close(']'); }

void Writer::quoted(std::string_view utf8) {
    // Room for the worst case, six bytes for each input byte plus two quotes, is taken once so
    // that the loop needs no checks. Bytes from 0x80 up are copied as they are, which is why the
    // input must already be UTF-8.
    char* out = room(utf8.size() * 6 + 2);
    char* const begin = out;
    *out++ = '"';
    for (const char c : utf8) {
        const auto u = (unsigned char)c;
        if (u >= 0x20 && u != '"' && u != '\\')
            *out++ = c;
        else
            out = putAscii(out, c);
    }
    *out++ = '"';
    used_ += std::size_t(out - begin);
}

namespace {

#if defined(__SSE2__)
// Whether the eight UTF-16 units at `s` are printable ASCII that needs no
// escape; if so they are written to `out` as eight bytes.
bool putPlainEight(const char16_t* s, char* out) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    // The saturating subtraction leaves zero exactly for units up to 0x7F. The next comparison is
    // signed and sees units from 0x8000 up as negative, but this mask has already ruled them out.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_subs_epu16(v, _mm_set1_epi16(0x7F)), _mm_setzero_si128());
    __m128i plain = _mm_and_si128(ascii, _mm_cmpgt_epi16(v, _mm_set1_epi16(0x1F)));
    plain = _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('"')), plain);
    plain = _mm_andnot_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\\')), plain);
    // Each 16-bit lane gives two mask bits, so 0xFFFF means that all eight units passed. Otherwise
    // nothing has been written and the caller can take the same units one by one.
    if (_mm_movemask_epi8(plain) != 0xFFFF) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    return true;
}
#endif

}  // namespace

void Writer::quoted(QStringView text) {
    const char16_t* s = text.utf16();
    const std::size_t n = std::size_t(text.size());
    // At most 6 bytes per UTF-16 unit (a control character's \u00xx).
    char* out = room(n * 6 + 2);
    char* const begin = out;
    *out++ = '"';
    // Ids, stamps and ciphertexts are plain ASCII: eight characters a step
    // while they last, one at a time (for eight) after any that is not.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
        if (i >= plainFrom) {
            while (i + 8 <= n && putPlainEight(s + i, out)) {
                i += 8;
                out += 8;
            }
            // The block at i failed or would run past the end, so the next try waits until i + 8.
            // With 20 plain units, two blocks bring i to 16 and the last four go one at a time.
            plainFrom = i + 8;
            // The blocks may have used up the text exactly, and s[i] would then lie past its end.
            if (i == n) break;
        }
#endif
        const char16_t c = s[i];
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\')
                *out++ = char(c);
            else
                out = putAscii(out, char(c));
        } else if (c < 0x800) {
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            // The extra ++i consumes the low surrogate. D83D DE00 gives the code point 1F600,
            // written as F0 9F 98 80.
            const char32_t code = QChar::surrogateToUcs4(c, s[++i]);
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (QChar::isSurrogate(c)) {
            *out++ = '?';
        } else {
            *out++ = char(0xE0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3F));
            *out++ = char(0x80 | (c & 0x3F));
        }
    }
    *out++ = '"';
    used_ += std::size_t(out - begin);
}

void Writer::key(std::string_view utf8) {
    separate();
    quoted(utf8);
    endKey();
}

void Writer::key(QStringView text) {
    separate();
    quoted(text);
    endKey();
}

void Writer::endKey() {
    put(':');
    if (pretty_) {
        put(' ');
        afterKey_ = true;
    }
    afterValue_ = false;
}

void Writer::string(std::string_view utf8) {
    separate();
    quoted(utf8);
    afterValue_ = true;
}

void Writer::string(QStringView text) {
    separate();
    quoted(text);
    afterValue_ = true;
}

void Writer::boolean(bool value) {
    separate();
    const std::string_view text = value ? "true" : "false";
    std::copy(text.begin(), text.end(), room(text.size()));
    used_ += text.size();
    afterValue_ = true;
}

void Writer::null() {
    separate();
    std::copy_n("null", 4, room(4));
    used_ += 4;
    afterValue_ = true;
}

void Writer::integer(std::int64_t value) {
    separate();
    // The longest value, the minimum of int64, takes 20 characters, so to_chars cannot run out of
    // room.
    char* out = room(24);
    used_ += std::size_t(std::to_chars(out, out + 24, value).ptr - out);
    afterValue_ = true;
}

void Writer::floating(double value) {
    // This comes before separate() because null() calls it too; the other order would separate
    // twice.
    if (!std::isfinite(value)) return null();
    separate();
    // nlohmann's own formatter (Grisu2): std::to_chars picks other digits for a
    // few values, and the text must match what the DOM writes.
    char* out = room(64);
    used_ += std::size_t(nlohmann::detail::to_chars(out, out + 64, value) - out);
    afterValue_ = true;
}

std::string Writer::take() {
    // The text is copied out and the buffer keeps its capacity, so a reused writer need not grow
    // again up to that size.
    std::string text(buffer_.get(), used_);
    used_ = 0;
    afterValue_ = afterKey_ = false;
    depth_ = 0;
    return text;
}

void write(Writer& w, const QUuid& v) {
    // The text QUuid::toString(WithoutBraces) gives, upper-cased.
    char text[36];
    char* out = text;
    // Emits the highest digit first: 0x1A2B with 4 digits is shifted by 12, 8, 4 and 0 and gives
    // 1A2B. The calls below add up to 32 digits, which with four hyphens fill text exactly.
    auto hex = [&](std::uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out++ = kHexUpper[(value >> shift) & 0xF];
    };
    hex(v.data1, 8);
    *out++ = '-';
    hex(v.data2, 4);
    *out++ = '-';
    hex(v.data3, 4);
    *out++ = '-';
    hex(v.data4[0], 2);
    hex(v.data4[1], 2);
    *out++ = '-';
    for (int i = 2; i < 8; ++i) hex(v.data4[i], 2);
    w.string(std::string_view(text, 36));
}

}  // namespace core::json
