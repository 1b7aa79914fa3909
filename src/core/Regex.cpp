/*
 * Runs ICU regular expressions over text held in Qt strings. Each search aliases the caller's
 * text, borrows a matcher from the pattern's idle list and gives it back at the end, so threads
 * share the compiled pattern but not a matcher. ICU counts in UTF-16 units as Qt does, so
 * positions pass through unchanged. A pattern that fails to compile leaves pattern_ null: searches
 * then find nothing and a replacement returns the text as it was.
 */
#include "core/Regex.h"

#include <unicode/regex.h>

#include <mutex>
#include <vector>

namespace core::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
    // Matchers between calls: making one costs more than a short search.
    std::mutex lock;
    // Guarded by lock. A new matcher is made only when this is empty, so the list grows no longer
    // than the largest number of calls that overlapped.
    std::vector<std::unique_ptr<icu::RegexMatcher>> idle;
};

namespace {

// A read-only alias of the caller's text; nothing is copied.
icu::UnicodeString alias(QStringView text) {
    // The false tells ICU not to expect a terminating zero, since a view may end in the middle of
    // a string.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

}  // namespace

// A matcher of the pattern over `input` (which must outlive it), with the
// default bounds, taken from the idle ones or made; given back at the end.
class Regex::Borrowed {
public:
    Borrowed(Compiled& compiled, const icu::UnicodeString& input) : compiled_(compiled) {
        {
            std::lock_guard guard(compiled_.lock);
            if (!compiled_.idle.empty()) {
                matcher_ = std::move(compiled_.idle.back());
                compiled_.idle.pop_back();
            }
        }
        if (!matcher_) {
            UErrorCode status = U_ZERO_ERROR;
            matcher_.reset(compiled_.pattern->matcher(status));
            if (U_FAILURE(status)) {
                // A null matcher makes the object test false, which callers check before using it.
                matcher_.reset();
                return;
            }
        }
        // A matcher last used by foundInTail still has its region and bounds. The reset drops the
        // region but not the bounds, so the next two calls restore those.
        matcher_->reset(input);
        matcher_->useAnchoringBounds(true);
        matcher_->useTransparentBounds(false);
    }

    ~Borrowed() {
        if (!matcher_) return;
        // Its alias of the caller's text is never read again: the next call resets it first.
        try {
            std::lock_guard guard(compiled_.lock);
            compiled_.idle.push_back(std::move(matcher_));
        } catch (...) {  // out of memory: the matcher is dropped
        }
    }

    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;

    explicit operator bool() const { return matcher_ != nullptr; }
    icu::RegexMatcher* operator->() const { return matcher_.get(); }

private:
    Compiled& compiled_;
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

Regex::Regex(const char16_t* pattern, unsigned options) {
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t flags = (options & multiline) ? UREGEX_MULTILINE : 0;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, status));
    if (U_SUCCESS(status) && compiled) {
        pattern_ = std::make_unique<Compiled>();
        pattern_->pattern = std::move(compiled);
    }
}

Regex::~Regex() = default;

qsizetype Regex::indexIn(QStringView text) const {
    if (!pattern_) return -1;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    UErrorCode status = U_ZERO_ERROR;
    // An ICU error during the search, such as its backtracking stack running out, counts as no
    // match.
    if (!m || !m->find(status) || U_FAILURE(status)) return -1;
    const int32_t start = m->start(status);
    return U_SUCCESS(status) ? qsizetype(start) : -1;
}

bool Regex::foundInTail(QStringView text, qsizetype tailUnits) const {
    // A negative tail, or one that covers the whole text, means an ordinary search from the start.
    if (tailUnits < 0 || text.size() <= tailUnits) return foundIn(text);
    if (!pattern_) return false;
    // Ten units with a tail of 4 start at 6, or at 5 when unit 6 is a low surrogate.
    qsizetype start = text.size() - tailUnits;
    if (text[start].isLowSurrogate()) --start;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    // With anchoring bounds "^" would match at the cut, and with opaque ones look-behind would
    // stop there.
    m->useAnchoringBounds(false);
    m->useTransparentBounds(true);
    m->region(start, text.size(), status);
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

namespace {

// The groups of the matcher's current match.
std::optional<RegexMatch> currentRegexMatch(icu::RegexMatcher& m) {
    UErrorCode status = U_ZERO_ERROR;
    // groupCount leaves out group 0, so a pattern with 2 groups gives 3 spans. The matcher must
    // have just matched, or start and end fail.
    const int32_t count = m.groupCount();
    RegexMatch out;
    out.groups.reserve(std::size_t(count) + 1);
    for (int32_t g = 0; g <= count; ++g) {
        const int32_t start = m.start(g, status);
        const int32_t end = m.end(g, status);
        if (U_FAILURE(status)) return std::nullopt;
        out.groups.push_back(start < 0 ? RegexMatch::Span{}
                                       : RegexMatch::Span{qsizetype(start), qsizetype(end - start)});
    }
    return out;
}

}  // namespace

std::optional<RegexMatch> Regex::match(QStringView text, qsizetype from) const {
    if (!pattern_ || from < 0 || from > text.size()) return std::nullopt;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    UErrorCode status = U_ZERO_ERROR;
    // This form of find begins at an index but keeps the whole text as its region, which is why
    // the text before it is still seen.
    if (!m || !m->find(int64_t(from), status) || U_FAILURE(status)) return std::nullopt;
    return currentRegexMatch(*m.operator->());
}

std::vector<RegexMatch> Regex::allMatches(QStringView text) const {
    std::vector<RegexMatch> out;
    if (!pattern_) return out;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    if (!m) return out;
    UErrorCode status = U_ZERO_ERROR;
    // After an empty match ICU's find moves on by itself, so a pattern such as "a*" cannot loop
    // here for ever.
    while (m->find(status) && U_SUCCESS(status)) {
        std::optional<RegexMatch> one = currentRegexMatch(*m.operator->());
        if (!one) break;
        out.push_back(std::move(*one));
    }
    return out;
}

bool Regex::matchesWhole(QStringView text) const {
    if (!pattern_) return false;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    UErrorCode status = U_ZERO_ERROR;
    return m && m->matches(status) && U_SUCCESS(status);
}

QString Regex::replacingMatches(const QString& text, QStringView replacement) const {
    if (!pattern_) return text;
    const icu::UnicodeString input = alias(text);
    Borrowed m(*pattern_, input);
    if (!m) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = m->replaceAll(alias(replacement), status);
    // A replacement that names a group the pattern lacks ends here, with the text unchanged.
    if (U_FAILURE(status)) return text;
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace core::text
