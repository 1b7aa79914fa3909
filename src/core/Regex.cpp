#include "core/Regex.h"

#include <unicode/regex.h>

namespace core::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// A read-only alias of the caller's text; nothing is copied.
icu::UnicodeString alias(QStringView text) {
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

}  // namespace

Regex::Regex(const char16_t* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
    if (U_SUCCESS(status) && compiled) pattern_.reset(new Compiled{std::move(compiled)});
}

Regex::~Regex() = default;

qsizetype Regex::indexIn(QStringView text) const {
    if (!pattern_) return -1;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->pattern->matcher(input, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return -1;
    const int32_t start = m->start(status);
    return U_SUCCESS(status) ? qsizetype(start) : -1;
}

bool Regex::foundInTail(QStringView text, qsizetype tailUnits) const {
    if (tailUnits < 0 || text.size() <= tailUnits) return foundIn(text);
    if (!pattern_) return false;
    qsizetype start = text.size() - tailUnits;
    if (text[start].isLowSurrogate()) --start;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return false;
    m->useAnchoringBounds(false);
    m->useTransparentBounds(true);
    m->region(start, text.size(), status);
    return U_SUCCESS(status) && m->find(status) && U_SUCCESS(status);
}

bool Regex::matchesWhole(QStringView text) const {
    if (!pattern_) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->pattern->matcher(input, status));
    return U_SUCCESS(status) && m->matches(status) && U_SUCCESS(status);
}

QString Regex::replacingMatches(const QString& text, QStringView replacement) const {
    if (!pattern_) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input = alias(text);
    std::unique_ptr<icu::RegexMatcher> m(pattern_->pattern->matcher(input, status));
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString out = m->replaceAll(alias(replacement), status);
    if (U_FAILURE(status)) return text;
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace core::text
