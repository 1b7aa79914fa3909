#include "core/Base64.h"

#include <sodium.h>

#include <array>
#include <cstring>

namespace core::base64 {

std::optional<QByteArray> decodeStrict(QByteArrayView text) {
    if (text.isEmpty()) return QByteArray();
    // libsodium reads a byte of 0x80 or more as some character of the
    // alphabet; the text overload refuses those, and so does this one.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    QByteArray out(text.size() / 4 * 3 + 3, Qt::Uninitialized);
    size_t length = 0;
    const char* end = nullptr;
    const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), size_t(out.size()), text.data(),
                                     size_t(text.size()), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
    out.truncate(qsizetype(length));
    return out;
}

std::optional<QByteArray> decodeStrict(const QString& text) {
    // Anything outside ASCII would not survive Latin-1 as itself.
    for (QChar c : text)
        if (c.unicode() > 0x7F) return std::nullopt;
    return decodeStrict(QByteArrayView(text.toLatin1()));
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each base64 character's six bits; 64 for any other character.
constexpr std::array<unsigned char, 128> kBase64Values = [] {
    std::array<unsigned char, 128> values{};
    values.fill(64);
    for (unsigned char i = 0; i < 64; ++i) values[std::size_t(kAlphabet[i])] = i;
    return values;
}();

unsigned base64Value(char16_t c) { return c < 128 ? kBase64Values[c] : 64; }

}  // namespace

std::optional<QByteArray> decodeStrictPublic(const QString& text) {
    const qsizetype n = text.size();
    if (n == 0) return QByteArray();
    if (n % 4 != 0) return std::nullopt;
    const char16_t* in = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype padding = in[n - 1] != u'=' ? 0 : in[n - 2] != u'=' ? 1 : 2;
    QByteArray out(n / 4 * 3 - padding, Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Every whole group but the last.
    for (qsizetype i = 0; i + 4 < n; i += 4) {
        const unsigned a = base64Value(in[i]), b = base64Value(in[i + 1]), c = base64Value(in[i + 2]),
                       d = base64Value(in[i + 3]);
        if ((a | b | c | d) & 64) return std::nullopt;
        const unsigned v = a << 18 | b << 12 | c << 6 | d;
        *o++ = (unsigned char)(v >> 16);
        *o++ = (unsigned char)(v >> 8);
        *o++ = (unsigned char)v;
    }
    // The last group, with its padding; the bits it leaves unused must be zero.
    const char16_t* last = in + n - 4;
    const unsigned a = base64Value(last[0]), b = base64Value(last[1]);
    const unsigned c = padding == 2 ? 0 : base64Value(last[2]);
    const unsigned d = padding >= 1 ? 0 : base64Value(last[3]);
    if ((a | b | c | d) & 64) return std::nullopt;
    const unsigned v = a << 18 | b << 12 | c << 6 | d;
    if ((padding == 2 && (v & 0xFFFF)) || (padding == 1 && (v & 0xFF))) return std::nullopt;
    *o++ = (unsigned char)(v >> 16);
    if (padding < 2) *o++ = (unsigned char)(v >> 8);
    if (padding < 1) *o++ = (unsigned char)v;
    return out;
}

namespace {

// Every twelve bits' two base64 characters, so that a group of three bytes is
// two lookups and two stores.
using CharPair = std::array<char16_t, 2>;
constexpr std::array<CharPair, 4096> kPairs = [] {
    std::array<CharPair, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i] = {char16_t(kAlphabet[i >> 6]), char16_t(kAlphabet[i & 63])};
    return pairs;
}();

// Written straight into the UTF-16 text: a sealed record's ciphertext is a
// megabyte or more, and going through a Latin-1 copy costs as much again.
// `putGroup` writes the four characters of each whole group of three bytes.
template <class PutGroup>
QString encodeGroups(const QByteArray& bytes, PutGroup putGroup) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out((n + 2) / 3 * 4, Qt::Uninitialized);
    auto* o = reinterpret_cast<char16_t*>(out.data());
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3, o += 4)
        putGroup(o, unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]));
    if (i < n) {
        const bool two = n - i == 2;
        const unsigned v = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
        o[0] = char16_t(kAlphabet[v >> 18]);
        o[1] = char16_t(kAlphabet[(v >> 12) & 63]);
        o[2] = two ? char16_t(kAlphabet[(v >> 6) & 63]) : u'=';
        o[3] = u'=';
    }
    return out;
}

}  // namespace

QString encode(const QByteArray& bytes) {
    return encodeGroups(bytes, [](char16_t* o, unsigned v) {
        o[0] = char16_t(kAlphabet[v >> 18]);
        o[1] = char16_t(kAlphabet[(v >> 12) & 63]);
        o[2] = char16_t(kAlphabet[(v >> 6) & 63]);
        o[3] = char16_t(kAlphabet[v & 63]);
    });
}

QString encodePublic(const QByteArray& bytes) {
    return encodeGroups(bytes, [](char16_t* o, unsigned v) {
        std::memcpy(o, kPairs[v >> 12].data(), sizeof(CharPair));
        std::memcpy(o + 2, kPairs[v & 0xFFF].data(), sizeof(CharPair));
    });
}

}  // namespace core::base64
