#include "core/TextSearch.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace core::text {
namespace {

void appendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        out.push_back(char16_t(U16_LEAD(c)));
        out.push_back(char16_t(U16_TRAIL(c)));
    }
}

// Maps one code point to its folded units. The whole basic plane is folded once into
// a table; the rare code points above it are folded on demand.
class Folder {
public:
    static const Folder& instance() {
        static const Folder folder;
        return folder;
    }

    // Table entry for a BMP unit that is not a surrogate: low byte = length;
    // length 1 keeps the unit in the upper bits, longer ones an index into pool_.
    std::uint32_t entry(char16_t c) const { return bmp_[c]; }
    const char16_t* pool() const { return pool_.data(); }

    std::u16string foldSupplementary(char32_t c) const {
        std::lock_guard lock(supplementaryMutex_);
        auto it = supplementary_.find(c);
        if (it != supplementary_.end()) return it->second;
        std::u16string folded = fold(c);
        if (supplementary_.size() > 4096) supplementary_.clear();
        supplementary_.emplace(c, folded);
        return folded;
    }

private:
    Folder() {
        UErrorCode status = U_ZERO_ERROR;
        nfkcCasefold_ = icu::Normalizer2::getNFKCCasefoldInstance(status);
        status = U_ZERO_ERROR;
        nfd_ = icu::Normalizer2::getNFDInstance(status);

        status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (collator && U_SUCCESS(status)) {
            collator->setStrength(icu::Collator::PRIMARY);
            collectIgnorableMarks(*collator);
            collectLatinSpellings(*collator);
        }

        bmp_.resize(0x10000);
        pool_.reserve(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (U16_IS_SURROGATE(c)) {
                bmp_[c] = (std::uint32_t(c) << 8) | 1;  // a lone surrogate stays as it is
                continue;
            }
            std::u16string folded = fold(c);
            if (folded.size() == 1) {
                bmp_[c] = (std::uint32_t(folded[0]) << 8) | 1;
            } else {
                bmp_[c] = (std::uint32_t(pool_.size()) << 8) | std::uint32_t(folded.size());
                pool_.insert(pool_.end(), folded.begin(), folded.end());
            }
        }
    }

    static icu::UnicodeString primaryKey(const icu::Collator& collator, const icu::UnicodeString& s) {
        uint8_t buffer[64];
        int32_t n = collator.getSortKey(s, buffer, sizeof buffer);
        if (n <= 0 || n > int32_t(sizeof buffer)) return {};
        return icu::UnicodeString(reinterpret_cast<const char*>(buffer), n, icu::UnicodeString::kInvariant);
    }

    // Marks without weight at primary strength: accents, cedillas, tone marks and the
    // like. Marks that carry a letter's sound (most Indic vowel signs) are kept.
    void collectIgnorableMarks(const icu::Collator& collator) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet marks(UNICODE_STRING_SIMPLE("[[:M:]]"), status);
        if (U_FAILURE(status)) return;
        const icu::UnicodeString empty;
        for (int32_t r = 0; r < marks.getRangeCount(); ++r)
            for (UChar32 c = marks.getRangeStart(r); c <= marks.getRangeEnd(r); ++c)
                if (collator.compare(icu::UnicodeString(c), empty) == icu::Collator::EQUAL) ignorableMarks_.insert(c);
    }

    // Latin letters without a decomposition that a primary-strength collator treats as
    // plain letters: ø, ł, đ, æ, œ and the like.
    void collectLatinSpellings(const icu::Collator& collator) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet letters(UNICODE_STRING_SIMPLE("[[:sc=Latn:]&[:L:]-[a-zA-Z]]"), status);
        if (U_FAILURE(status)) return;
        std::map<icu::UnicodeString, std::u16string> plain;
        for (char16_t a = u'a'; a <= u'z'; ++a) {
            plain.emplace(primaryKey(collator, icu::UnicodeString(a)), std::u16string(1, a));
            for (char16_t b = u'a'; b <= u'z'; ++b) {
                const char16_t pair[] = {a, b};
                plain.emplace(primaryKey(collator, icu::UnicodeString(pair, 2)), std::u16string(pair, 2));
            }
        }
        for (int32_t r = 0; r < letters.getRangeCount(); ++r)
            for (UChar32 c = letters.getRangeStart(r); c <= letters.getRangeEnd(r); ++c) {
                auto it = plain.find(primaryKey(collator, icu::UnicodeString(c)));
                if (it != plain.end()) latinSpellings_.emplace(c, it->second);
            }
    }

    std::u16string fold(char32_t c) const {
        std::u16string out;
        if (!nfkcCasefold_ || !nfd_) {
            appendCodePoint(out, char32_t(u_foldCase(UChar32(c), U_FOLD_CASE_DEFAULT)));
            return out;
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString s = nfkcCasefold_->normalize(icu::UnicodeString(UChar32(c)), status);
        s = nfd_->normalize(s, status);
        if (U_FAILURE(status)) {
            appendCodePoint(out, c);
            return out;
        }
        for (int32_t i = 0; i < s.length();) {
            UChar32 x = s.char32At(i);
            i += U16_LENGTH(x);
            if (ignorableMarks_.count(x)) continue;
            if (auto it = latinSpellings_.find(x); it != latinSpellings_.end()) {
                out += it->second;
                continue;
            }
            appendCodePoint(out, char32_t(x));
        }
        return out;
    }

    const icu::Normalizer2* nfkcCasefold_ = nullptr;
    const icu::Normalizer2* nfd_ = nullptr;
    std::set<UChar32> ignorableMarks_;
    std::unordered_map<UChar32, std::u16string> latinSpellings_;
    std::vector<std::uint32_t> bmp_;
    std::vector<char16_t> pool_;
    mutable std::mutex supplementaryMutex_;
    mutable std::unordered_map<char32_t, std::u16string> supplementary_;
};

// Eight UTF-16 units at a time (SSE2 on x86-64, NEON on Arm, plain code elsewhere).
using Units8 = std::uint16_t __attribute__((vector_size(16)));
using Mask8 = std::int16_t __attribute__((vector_size(16)));

inline Units8 load8(const char16_t* p) {
    Units8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store8(char16_t* p, Units8 v) { std::memcpy(p, &v, sizeof v); }
// Bit k set when lane k of the mask is set.
inline unsigned laneBits(Mask8 m) {
#if defined(__SSE2__)
    // Two bits per lane; keep the even ones and close the gaps.
    unsigned bytes = unsigned(_mm_movemask_epi8(__m128i(m)));
    unsigned bits = 0;
    for (; bytes != 0; bytes &= bytes - 1) bits |= 1u << (unsigned(__builtin_ctz(bytes)) / 2);
    return bits;
#else
    unsigned bits = 0;
    for (unsigned k = 0; k < 8; ++k) bits |= unsigned(m[k] != 0) << k;
    return bits;
#endif
}

inline bool anySet(Mask8 m) {
#if defined(__SSE2__)
    return _mm_movemask_epi8(__m128i(m)) != 0;
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &m, sizeof halves);
    return (halves[0] | halves[1]) != 0;
#endif
}

inline Mask8 wideLanes(Units8 v) { return Mask8((v & 0xFF80) != 0); }
// All ones in the lanes holding 'A' to 'Z'. Scalars in vector arithmetic are spelled as the
// lane type: clang 14 crashes on a char16_t one.
inline Units8 asciiUpperLanes(Units8 v) { return Units8((v - std::uint16_t(u'A')) < std::uint16_t(26)); }

// The folded units of one text. Most units begin the fold of an original code point;
// the others (the second unit of "ss" for "ß", the low half of a surrogate pair) are
// listed in continuations, so a match can be held to whole code points. origin[i] is
// the UTF-16 offset of the code point that unit i came from, kept only on request;
// origin[size] is the text's length.
struct Folded {
    std::vector<char16_t> units;  // only the first `size` are valid
    std::size_t size = 0;
    std::vector<std::uint32_t> continuations;  // ascending
    std::vector<qsizetype> origin;

    bool beginsCodePoint(std::size_t at) const {
        return at >= size || continuations.empty() ||
               !std::binary_search(continuations.begin(), continuations.end(), std::uint32_t(at));
    }
};

template <bool kWithOrigin>
void foldInto(QStringView text, Folded& out) {
    const Folder& folder = Folder::instance();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const std::size_t n = std::size_t(text.size());
    out.continuations.clear();
    std::size_t o = 0;
    char16_t* dst = nullptr;
    // Keeps room for `extra` more units plus one block of eight.
    auto reserve = [&](std::size_t extra) {
        if (o + extra + 8 > out.units.size()) out.units.resize(std::max({out.units.size() * 2, o + extra + 8, n + 8}));
        if constexpr (kWithOrigin)
            if (out.origin.size() < out.units.size() + 1) out.origin.resize(out.units.size() + 1);
        dst = out.units.data();
    };
    reserve(n);

    std::size_t i = 0;
    // Eight units folded one for one: note their origins and move on.
    auto takeEight = [&] {
        if constexpr (kWithOrigin)
            for (std::size_t k = 0; k < 8; ++k) out.origin[o + k] = qsizetype(i + k);
        o += 8;
        i += 8;
        if (o + 8 > out.units.size()) reserve(0);
    };
    while (i < n) {
        if (i + 8 <= n) {
            // A run of ASCII: lower-case eight units at once.
            const Units8 v = load8(p + i);
            if (!anySet(wideLanes(v))) {
                const Units8 upper = asciiUpperLanes(v);
                store8(dst + o, v + (upper & 32));
                takeEight();
                continue;
            }
            // Accented letters and the like fold to one unit each: lower-case the eight
            // at once and put in the table's unit for the others.
            const Units8 upper = asciiUpperLanes(v);
            store8(dst + o, v + (upper & 32));
            bool oneForOne = true;
            for (unsigned wide = laneBits(wideLanes(v)); wide != 0; wide &= wide - 1) {
                const unsigned k = unsigned(__builtin_ctz(wide));
                const char16_t c = p[i + k];
                const std::uint32_t e = U16_IS_SURROGATE(c) ? 0 : folder.entry(c);
                if ((e & 0xFF) != 1) {
                    oneForOne = false;
                    break;
                }
                dst[o + k] = char16_t(e >> 8);
            }
            if (oneForOne) {
                takeEight();
                continue;
            }
        }
        if (i + 8 > n && n >= 8) {
            // The last few units: when the eight that end the text are all ASCII, the
            // ones before i among them were written one for one just before o.
            const std::size_t rest = n - i, back = 8 - rest;
            const Units8 v = load8(p + n - 8);
            if (!anySet(wideLanes(v))) {
                const Units8 upper = asciiUpperLanes(v);
                store8(dst + o - back, v + (upper & 32));
                if constexpr (kWithOrigin)
                    for (std::size_t k = 0; k < rest; ++k) out.origin[o + k] = qsizetype(i + k);
                o += rest;
                i = n;
                break;
            }
        }
        // Up to eight units one code point at a time; there is room for eight.
        const std::size_t blockEnd = std::min(n, i + 8);
        while (i < blockEnd) {
            const char16_t c = p[i];
            std::uint32_t e = 0;
            if (c < 0x80)
                e = (std::uint32_t((c >= u'A' && c <= u'Z') ? c + 32 : c) << 8) | 1;
            else if (!U16_IS_SURROGATE(c))
                e = folder.entry(c);
            if ((e & 0xFF) == 1) {
                if constexpr (kWithOrigin) out.origin[o] = qsizetype(i);
                dst[o++] = char16_t(e >> 8);
                ++i;
                continue;
            }
            // Expansions, dropped marks and surrogate pairs.
            std::u16string supplementary;
            const char16_t* units = nullptr;
            std::size_t count = 0, consumed = 1;
            if (!U16_IS_SURROGATE(c)) {
                units = folder.pool() + (e >> 8);
                count = e & 0xFF;
            } else if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(p[i + 1])) {
                supplementary = folder.foldSupplementary(char32_t(U16_GET_SUPPLEMENTARY(c, p[i + 1])));
                units = supplementary.data();
                count = supplementary.size();
                consumed = 2;
            } else {
                units = &c;  // a lone surrogate stays as it is
                count = 1;
            }
            reserve(count);
            for (std::size_t k = 0; k < count; ++k) {
                dst[o + k] = units[k];
                if (k > 0) out.continuations.push_back(std::uint32_t(o + k));
                if constexpr (kWithOrigin) out.origin[o + k] = qsizetype(i);
            }
            o += count;
            i += consumed;
        }
        if (o + 8 > out.units.size()) reserve(0);
    }
    out.size = o;
    if constexpr (kWithOrigin) out.origin[o] = qsizetype(n);
}

// One buffer per thread, reused from call to call; an exceptionally long text
// does not keep its buffer afterwards.
class Scratch {
public:
    Scratch() : folded_(buffer()) {}
    ~Scratch() {
        if (folded_.units.size() > kKeptUnits) folded_ = Folded();
    }
    Folded& operator*() { return folded_; }

private:
    static constexpr std::size_t kKeptUnits = 1 << 20;
    static Folded& buffer() {
        thread_local Folded folded;
        return folded;
    }
    Folded& folded_;
};

}  // namespace

QString searchFolded(QStringView text) {
    Folded folded;
    foldInto<false>(text, folded);
    return QString(reinterpret_cast<const QChar*>(folded.units.data()), qsizetype(folded.size));
}

InsensitiveQuery::InsensitiveQuery(QStringView query) {
    Folded folded;
    foldInto<false>(query, folded);
    folded_.assign(folded.units.data(), folded.size);
}

std::size_t InsensitiveQuery::find(const char16_t* h, std::size_t n, std::size_t from) const {
    // Candidates are positions whose first and last units both match, eight positions
    // at a time; only those are compared in full.
    const std::size_t m = folded_.size();
    if (m == 0 || n < m || from > n - m) return npos;
    const char16_t* q = folded_.data();
    const char16_t first = q[0], last = q[m - 1];
    auto matchesAt = [&](std::size_t at) {
        return h[at] == first && h[at + m - 1] == last &&
               (m <= 2 || std::memcmp(h + at + 1, q + 1, (m - 2) * sizeof(char16_t)) == 0);
    };
    const Units8 firsts = Units8{} + std::uint16_t(first), lasts = Units8{} + std::uint16_t(last);
    std::size_t i = from;
    for (; i + m + 7 <= n; i += 8) {
        const Mask8 hits = Mask8(load8(h + i) == firsts) & Mask8(load8(h + i + m - 1) == lasts);
        if (!anySet(hits)) continue;
        for (unsigned bits = laneBits(hits); bits != 0; bits &= bits - 1)
            if (const std::size_t at = i + unsigned(__builtin_ctz(bits)); matchesAt(at)) return at;
    }
    for (; i + m <= n; ++i)
        if (matchesAt(i)) return i;
    return npos;
}

template <bool kWithOrigin, class OnMatch>
void InsensitiveQuery::forEachMatch(QStringView text, OnMatch onMatch) const {
    if (folded_.empty() || text.isEmpty()) return;
    Scratch scratch;
    Folded& folded = *scratch;
    foldInto<kWithOrigin>(text, folded);
    const std::size_t m = folded_.size();
    for (std::size_t at = find(folded.units.data(), folded.size, 0); at != npos;
         at = find(folded.units.data(), folded.size, at + 1))
        if (folded.beginsCodePoint(at) && folded.beginsCodePoint(at + m) &&
            !onMatch(kWithOrigin ? folded.origin[at] : qsizetype(0)))
            return;
}

bool InsensitiveQuery::isFoundIn(QStringView text) const {
    bool found = false;
    forEachMatch<false>(text, [&](qsizetype) { return !(found = true); });
    return found;
}

std::vector<qsizetype> InsensitiveQuery::offsetsIn(QStringView text) const {
    std::vector<qsizetype> offsets;
    forEachMatch<true>(text, [&](qsizetype offset) {
        offsets.push_back(offset);
        return true;
    });
    return offsets;
}

std::vector<InsensitiveQuery::Range> InsensitiveQuery::rangesIn(QStringView text) const {
    std::vector<Range> ranges;
    if (folded_.empty() || text.isEmpty()) return ranges;
    Scratch scratch;
    Folded& folded = *scratch;
    foldInto<true>(text, folded);
    const std::size_t m = folded_.size();
    std::size_t at = find(folded.units.data(), folded.size, 0);
    while (at != npos) {
        if (folded.beginsCodePoint(at) && folded.beginsCodePoint(at + m)) {
            const qsizetype start = folded.origin[at];
            ranges.push_back({start, folded.origin[at + m] - start});
            at = find(folded.units.data(), folded.size, at + m);
        } else {
            at = find(folded.units.data(), folded.size, at + 1);
        }
    }
    return ranges;
}

}  // namespace core::text
