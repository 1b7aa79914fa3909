#include "markdown/SafeLink.h"

namespace markdown {
namespace {

bool isSchemeStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isSchemeCharacter(char16_t c) {
    return isSchemeStart(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// Browsers drop tabs and line breaks anywhere in a URL and C0 controls and
// spaces at its start, so "java\tscript:" is read as "javascript:".
bool isIgnoredInUrl(char16_t c) { return c == u'\t' || c == u'\n' || c == u'\r'; }

}  // namespace

bool isSafeLinkTarget(QStringView url) {
    QString scheme;
    qsizetype i = 0;
    while (i < url.size() && url[i].unicode() <= 0x20) ++i;
    for (; i < url.size(); ++i) {
        const char16_t c = url[i].unicode();
        if (isIgnoredInUrl(c)) continue;
        if (c == u':') break;
        // A path, query or fragment before any colon: no scheme.
        if (c == u'/' || c == u'?' || c == u'#') return true;
        scheme += QChar(c);
    }
    if (i == url.size()) return true;
    if (scheme.isEmpty() || !isSchemeStart(scheme[0].unicode())) return false;
    for (QChar c : scheme)
        if (!isSchemeCharacter(c.unicode())) return false;
    const QString lower = scheme.toLower();
    return lower == u"http" || lower == u"https" || lower == u"mailto";
}

}  // namespace markdown
