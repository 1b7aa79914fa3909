#include "core/TextSearch.h"

#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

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
        if (it != supplementary_.end())
            return it->second;
        std::u16string folded = fold(c);
        if (supplementary_.size() > 4096)
            supplementary_.clear();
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
        std::unique_ptr<icu::Collator> collator(
            icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (collator && U_SUCCESS(status)) {
            collator->setStrength(icu::Collator::PRIMARY);
            collectIgnorableMarks(*collator);
            collectLatinSpellings(*collator);
        }

        bmp_.resize(0x10000);
        pool_.reserve(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            if (U16_IS_SURROGATE(c)) {
                bmp_[c] = (std::uint32_t(c) << 8) | 1; // a lone surrogate stays as it is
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
        if (n <= 0 || n > int32_t(sizeof buffer))
            return {};
        return icu::UnicodeString(reinterpret_cast<const char*>(buffer), n, icu::UnicodeString::kInvariant);
    }

    // Marks without weight at primary strength: accents, cedillas, tone marks and the
    // like. Marks that carry a letter's sound (most Indic vowel signs) are kept.
    void collectIgnorableMarks(const icu::Collator& collator) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet marks(UNICODE_STRING_SIMPLE("[[:M:]]"), status);
        if (U_FAILURE(status))
            return;
        const icu::UnicodeString empty;
        for (int32_t r = 0; r < marks.getRangeCount(); ++r)
            for (UChar32 c = marks.getRangeStart(r); c <= marks.getRangeEnd(r); ++c)
                if (collator.compare(icu::UnicodeString(c), empty) == icu::Collator::EQUAL)
                    ignorableMarks_.insert(c);
    }

    // Latin letters without a decomposition that a primary-strength collator treats as
    // plain letters: ø, ł, đ, æ, œ and the like.
    void collectLatinSpellings(const icu::Collator& collator) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeSet letters(UNICODE_STRING_SIMPLE("[[:sc=Latn:]&[:L:]-[a-zA-Z]]"), status);
        if (U_FAILURE(status))
            return;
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
                if (it != plain.end())
                    latinSpellings_.emplace(c, it->second);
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
            if (ignorableMarks_.count(x))
                continue;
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

// Folded units of one text. starts[i] is 1 where unit i begins the fold of an
// original code point; origin[i] is that code point's UTF-16 offset. A final
// sentinel start marks the end, so a match ending there ends on a whole code point.
struct Folded {
    std::u16string units;
    std::vector<std::uint8_t> starts;
    std::vector<qsizetype> origin;
};

template <bool kWithOrigin> void foldInto(QStringView text, Folded& out) {
    const Folder& folder = Folder::instance();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    out.units.resize(std::size_t(n) + 8);
    out.starts.resize(std::size_t(n) + 9);
    if constexpr (kWithOrigin)
        out.origin.resize(std::size_t(n) + 9);
    std::size_t o = 0;

    auto reserve = [&](std::size_t extra) {
        if (o + extra + 1 <= out.units.size())
            return;
        std::size_t size = std::max(out.units.size() * 2, o + extra + 8);
        out.units.resize(size);
        out.starts.resize(size + 1);
        if constexpr (kWithOrigin)
            out.origin.resize(size + 1);
    };
    auto put = [&](const char16_t* units, std::size_t count, qsizetype from) {
        reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            out.units[o + k] = units[k];
            out.starts[o + k] = k == 0;
            if constexpr (kWithOrigin)
                out.origin[o + k] = from;
        }
        o += count;
    };

    for (qsizetype i = 0; i < n;) {
        char16_t c = p[i];
        if (c < 0x80) {
            reserve(1);
            out.units[o] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
            out.starts[o] = 1;
            if constexpr (kWithOrigin)
                out.origin[o] = i;
            ++o;
            ++i;
            continue;
        }
        if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(p[i + 1])) {
            std::u16string folded = folder.foldSupplementary(char32_t(U16_GET_SUPPLEMENTARY(c, p[i + 1])));
            put(folded.data(), folded.size(), i);
            i += 2;
            continue;
        }
        std::uint32_t e = folder.entry(c);
        std::uint32_t len = e & 0xFF;
        if (len == 1) {
            const char16_t unit = char16_t(e >> 8);
            put(&unit, 1, i);
        } else if (len > 1) {
            put(folder.pool() + (e >> 8), len, i);
        }
        ++i;
    }
    out.units.resize(o);
    out.starts[o] = 1;
    if constexpr (kWithOrigin)
        out.origin[o] = n;
}

Folded& scratch() {
    thread_local Folded folded;
    return folded;
}

} // namespace

QString searchFolded(QStringView text) {
    Folded folded;
    foldInto<false>(text, folded);
    return QString(reinterpret_cast<const QChar*>(folded.units.data()), qsizetype(folded.units.size()));
}

InsensitiveQuery::InsensitiveQuery(QStringView query) {
    Folded folded;
    foldInto<false>(query, folded);
    folded_ = std::move(folded.units);
    const std::size_t m = folded_.size();
    shift_.fill(std::uint16_t(std::min<std::size_t>(m, 0xFFFF)));
    for (std::size_t i = 0; m > 0 && i + 1 < m; ++i)
        shift_[folded_[i] & 0xFF] = std::uint16_t(std::min<std::size_t>(m - 1 - i, 0xFFFF));
}

std::size_t InsensitiveQuery::find(const std::u16string& hay, std::size_t from) const {
    // Horspool over the folded units; the skip table is keyed by the low byte, which
    // only ever makes a skip shorter than it could be, never too long.
    const std::size_t m = folded_.size();
    const std::size_t n = hay.size();
    if (m == 0 || n < m)
        return std::u16string::npos;
    const char16_t* h = hay.data();
    const char16_t* q = folded_.data();
    const char16_t last = q[m - 1];
    std::size_t i = from;
    while (i + m <= n) {
        const char16_t c = h[i + m - 1];
        if (c == last && std::memcmp(h + i, q, (m - 1) * sizeof(char16_t)) == 0)
            return i;
        i += shift_[c & 0xFF];
    }
    return std::u16string::npos;
}

bool InsensitiveQuery::isFoundIn(QStringView text) const {
    if (folded_.empty() || text.isEmpty())
        return false;
    Folded& folded = scratch();
    foldInto<false>(text, folded);
    const std::size_t m = folded_.size();
    for (std::size_t at = find(folded.units, 0); at != std::u16string::npos; at = find(folded.units, at + 1))
        if (folded.starts[at] && folded.starts[at + m])
            return true;
    return false;
}

std::vector<qsizetype> InsensitiveQuery::offsetsIn(QStringView text) const {
    std::vector<qsizetype> offsets;
    if (folded_.empty() || text.isEmpty())
        return offsets;
    Folded& folded = scratch();
    foldInto<true>(text, folded);
    const std::size_t m = folded_.size();
    for (std::size_t at = find(folded.units, 0); at != std::u16string::npos; at = find(folded.units, at + 1))
        if (folded.starts[at] && folded.starts[at + m])
            offsets.push_back(folded.origin[at]);
    return offsets;
}

} // namespace core::text
