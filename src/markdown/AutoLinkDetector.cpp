#include "markdown/AutoLinkDetector.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <optional>

namespace markdown {
namespace {

// The ASCII classes of the GFM rules: non-ASCII characters are neither
// letters nor digits there.
bool autoLinkIsAlpha(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool autoLinkIsAlnum(char16_t c) { return autoLinkIsAlpha(c) || (c >= u'0' && c <= u'9'); }
bool autoLinkIsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r'; }
bool isTrailingPunctuation(char16_t c) {
    return c == u'?' || c == u'!' || c == u'.' || c == u',' || c == u':' || c == u'*' || c == u'_' || c == u'~' ||
           c == u'\'' || c == u'"';
}

// A character a host name may start with: neither white space nor
// punctuation (ASCII punctuation and symbols, or Unicode punctuation).
bool isHostStart(char32_t c) {
    if (c < 0x80) return autoLinkIsAlnum(char16_t(c));
    if (c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000)
        return false;
    return !u_ispunct(UChar32(c));
}

// Where a link starting at `start` and running to `end` really ends: cut at
// "<", then drop trailing punctuation and quotes, an entity-like "&name;"
// and closing parentheses that have no opening one inside the link. The
// parentheses are counted once and the counts follow the end back.
qsizetype delimitedEnd(QStringView s, qsizetype start, qsizetype end) {
    for (qsizetype i = start; i < end; ++i)
        if (s[i] == u'<') {
            end = i;
            break;
        }
    bool counted = false;
    qsizetype opening = 0, closing = 0;
    const auto dropLast = [&] {
        --end;
        if (counted && s[end] == u'(') --opening;
        if (counted && s[end] == u')') --closing;
    };
    while (end > start) {
        const char16_t last = s[end - 1].unicode();
        if (isTrailingPunctuation(last)) {
            dropLast();
        } else if (last == u';') {
            qsizetype entityStart = end - 2;
            while (entityStart > start && autoLinkIsAlpha(s[entityStart].unicode())) --entityStart;
            if (entityStart < end - 2 && entityStart >= start && s[entityStart] == u'&') {
                while (end > entityStart) dropLast();
            } else {
                dropLast();
            }
        } else if (last == u')') {
            if (!counted) {
                counted = true;
                for (qsizetype i = start; i < end; ++i) {
                    if (s[i] == u'(')
                        ++opening;
                    else if (s[i] == u')')
                        ++closing;
                }
            }
            if (closing <= opening) break;
            dropLast();
        } else {
            break;
        }
    }
    return end;
}

// The length of a domain at `start` (its first character is taken as it
// is), or 0: letters, digits, "-", "_" and ".", no "_" in the last two
// segments, and unless `allowShort` at least one ".".
qsizetype domainLength(QStringView s, qsizetype start, bool allowShort) {
    const qsizetype size = s.size() - start;
    if (size <= 0) return 0;
    qsizetype i = 1, periods = 0, underscoresBefore = 0, underscores = 0;
    for (; i < size - 1; ++i) {
        const char16_t c = s[start + i].unicode();
        if (c == u'_') {
            ++underscores;
        } else if (c == u'.') {
            underscoresBefore = underscores;
            underscores = 0;
            ++periods;
        } else if (!autoLinkIsAlnum(c) && c != u'-') {
            break;
        }
    }
    if (underscoresBefore > 0 || underscores > 0) return 0;
    if (allowShort) return i;
    return periods ? i : 0;
}

qsizetype nonSpaceEnd(QStringView s, qsizetype from) {
    while (from < s.size() && !autoLinkIsSpace(s[from].unicode())) ++from;
    return from;
}

bool startsWithAsciiCaseless(QStringView s, qsizetype at, QStringView prefix) {
    if (s.size() - at < prefix.size()) return false;
    return s.sliced(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// An e-mail address around the "@" at `at`, within [from, to); its text
// and its link, or nothing.
std::optional<AutoLinkDetector::Match> emailAt(QStringView s, qsizetype at, qsizetype from, qsizetype to) {
    qsizetype start = at;
    bool hasScheme = false;
    while (start > from) {
        const char16_t b = s[start - 1].unicode();
        if (autoLinkIsAlnum(b) || b == u'.' || b == u'+' || b == u'-' || b == u'_') {
            --start;
            continue;
        }
        // "mailto:" before the address, at the start or after a character
        // that is no letter or digit, is part of the link.
        const qsizetype scheme = start - 7;
        if (b == u':' && scheme >= from && s.sliced(scheme, 7) == u"mailto:" &&
            (scheme == from || !autoLinkIsAlnum(s[scheme - 1].unicode()))) {
            start = scheme;
            hasScheme = true;
        }
        break;
    }
    if (start == at || (hasScheme && start + 7 == at)) return std::nullopt;
    qsizetype end = at, ats = 0, periods = 0;
    for (; end < to; ++end) {
        const char16_t d = s[end].unicode();
        if (autoLinkIsAlnum(d)) continue;
        if (d == u'@') {
            // A second "@" fails the address wherever the scan would stop.
            if (++ats > 1) return std::nullopt;
        } else if (d == u'.' && end < to - 1 && autoLinkIsAlnum(s[end + 1].unicode())) {
            ++periods;
        } else if (d != u'-' && d != u'_') {
            break;
        }
    }
    if (end - at < 2 || ats != 1 || periods == 0) return std::nullopt;
    const char16_t last = s[end - 1].unicode();
    if (!autoLinkIsAlpha(last) && last != u'.') return std::nullopt;
    end = delimitedEnd(s, at, end);
    if (end <= at) return std::nullopt;
    const QString text = s.sliced(start, end - start).toString();
    return AutoLinkDetector::Match{TextRange::fromBounds(start, end),
                                   hasScheme ? text : QStringLiteral("mailto:") + text};
}

}  // namespace

const AutoLinkDetector& AutoLinkDetector::shared() {
    static const AutoLinkDetector detector;
    return detector;
}

std::vector<AutoLinkDetector::Match> AutoLinkDetector::matches(QStringView s) const {
    // Web addresses first, then e-mail addresses in the text between them.
    std::vector<Match> web;
    qsizetype cursor = 0;  // the end of the last link: nothing before it is looked at again
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c == u'w') {
            if (i > 0) {
                const char16_t before = s[i - 1].unicode();
                if (!autoLinkIsSpace(before) && before != u'*' && before != u'_' && before != u'~' && before != u'(')
                    continue;
            }
            if (n - i < 4 || s.sliced(i, 4) != u"www.") continue;
            qsizetype end = domainLength(s, i, false);
            if (end == 0) continue;
            end = delimitedEnd(s, i, nonSpaceEnd(s, i + end));
            if (end <= i) continue;
            web.push_back({TextRange::fromBounds(i, end), QStringLiteral("http://") + s.sliced(i, end - i).toString()});
            cursor = end;
            i = end - 1;
        } else if (c == u':') {
            if (n - i < 4 || s[i + 1] != u'/' || s[i + 2] != u'/') continue;
            qsizetype start = i;
            while (start > cursor && autoLinkIsAlpha(s[start - 1].unicode())) --start;
            const qsizetype schemeLength = i - start;
            const bool webScheme = (schemeLength == 4 && startsWithAsciiCaseless(s, start, u"http")) ||
                                   (schemeLength == 5 && startsWithAsciiCaseless(s, start, u"https"));
            if (!webScheme) continue;
            char32_t host = s[i + 3].unicode();
            if (QChar::isHighSurrogate(host) && i + 4 < n && QChar::isLowSurrogate(s[i + 4].unicode()))
                host = QChar::surrogateToUcs4(s[i + 3], s[i + 4]);
            if (!isHostStart(host)) continue;
            const qsizetype domain = domainLength(s, i + 3, true);
            if (domain == 0) continue;
            // Parentheses are balanced from the colon on.
            const qsizetype end = delimitedEnd(s, i, nonSpaceEnd(s, i + 3 + domain));
            if (end <= i) continue;
            web.push_back({TextRange::fromBounds(start, end), s.sliced(start, end - start).toString()});
            cursor = end;
            i = end - 1;
        }
    }
    std::vector<Match> found;
    qsizetype gapStart = 0;
    const auto emailsIn = [&](qsizetype gapEnd) {
        qsizetype from = gapStart;
        for (qsizetype at = s.indexOf(u'@', from); at >= 0 && at < gapEnd; at = s.indexOf(u'@', at + 1)) {
            if (at < from) continue;
            if (auto match = emailAt(s, at, from, gapEnd)) {
                from = match->range.end();
                found.push_back(std::move(*match));
            }
        }
    };
    for (Match& link : web) {
        emailsIn(link.range.location);
        gapStart = link.range.end();
        found.push_back(std::move(link));
    }
    emailsIn(n);
    return found;
}

}  // namespace markdown
