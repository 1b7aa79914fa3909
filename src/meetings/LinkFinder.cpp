#include "meetings/LinkFinder.h"

#include "core/Text.h"
#include "meetings/MeetingLink.h"

#include <algorithm>

namespace meetings {
namespace {

bool isHostChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.';
}

bool endsLink(QChar c) {
    switch (c.unicode()) {
    case u'"':
    case u'\'':
    case u'<':
    case u'>':
    case u'\u201C':
    case u'\u201D':
    case u'\u2018':
    case u'\u2019':
    case u'\u00AB':
    case u'\u00BB': return true;
    default: break;
    }
    // Every white-space character lies in the Basic Multilingual Plane.
    return !c.isSurrogate() && core::text::isWhitespaceOrNewline(c.unicode());
}

// Where a link starting at `from` ends, before any trimming; `limit` ends the
// scan.
qsizetype rawEnd(const QString& text, qsizetype from, qsizetype limit) {
    qsizetype end = from;
    while (end < limit && !endsLink(text[end])) ++end;
    return end;
}

// Drops trailing punctuation and closing brackets the link did not open. The
// brackets are counted once and the counts follow each stripped character, so
// a link followed by a long run of ")" costs no more than its length.
qsizetype trimmedEnd(const QString& text, qsizetype start, qsizetype end) {
    qsizetype unopenedParens = 0;   // ")" minus "("
    qsizetype unopenedSquares = 0;  // "]" minus "["
    for (qsizetype k = start; k < end; ++k) {
        switch (text[k].unicode()) {
        case u'(': --unopenedParens; break;
        case u')': ++unopenedParens; break;
        case u'[': --unopenedSquares; break;
        case u']': ++unopenedSquares; break;
        default: break;
        }
    }
    while (end > start) {
        const QChar last = text[end - 1];
        if (last == QLatin1Char(')') && unopenedParens > 0)
            --unopenedParens;
        else if (last == QLatin1Char(']') && unopenedSquares > 0)
            --unopenedSquares;
        else if (!QStringView(u".,;:!?").contains(last))
            break;
        --end;
    }
    return end;
}

// A bare link may not continue a word, an address or a path.
bool startsBareWord(const QString& text, qsizetype i) {
    if (i == 0) return true;
    const QChar prev = text[i - 1];
    return !prev.isLetterOrNumber() && !QStringView(u"._-@/:%+").contains(prev);
}

qsizetype schemeLength(const QString& text, qsizetype i) {
    const QStringView rest = QStringView(text).mid(i);
    if (rest.startsWith(u"https://", Qt::CaseInsensitive)) return 8;
    if (rest.startsWith(u"http://", Qt::CaseInsensitive)) return 7;
    return 0;
}

bool onProviderDomain(const QString& host) {
    for (const auto& row : MeetingLink::providers())
        if (MeetingLink::hostMatches(host, row.host)) return true;
    return false;
}

}  // namespace

std::vector<LinkFinder::Link> LinkFinder::find(const QString& text, qsizetype scanLimit) {
    const qsizetype limit = scanLimit < 0 ? text.size() : std::min(scanLimit, text.size());
    std::vector<Link> links;
    qsizetype i = 0;
    while (i < limit) {
        // Every link starts with a host character ("http" and bare hosts alike).
        if (!isHostChar(text[i])) {
            ++i;
            continue;
        }
        const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
        bool withScheme = false;
        qsizetype bodyStart = -1;
        if (wordStart && schemeLength(text, i) > 0) {
            withScheme = true;
            bodyStart = i + schemeLength(text, i);
        } else if (startsBareWord(text, i)) {
            qsizetype hostEnd = i;
            while (hostEnd < limit && isHostChar(text[hostEnd])) ++hostEnd;
            const QString host = text.mid(i, hostEnd - i);
            const bool www = host.startsWith(QLatin1String("www."), Qt::CaseInsensitive) && host.size() > 4;
            const bool bare = hostEnd < limit && text[hostEnd] == QLatin1Char('/') && onProviderDomain(host);
            if (www || bare) bodyStart = i;
        }
        if (bodyStart < 0) {
            ++i;
            continue;
        }
        const qsizetype raw = rawEnd(text, std::min(bodyStart, limit), limit);
        // A link that runs past the limit is not known whole: it is left out.
        if (raw == limit && limit < text.size() && !endsLink(text[limit])) break;
        const qsizetype end = trimmedEnd(text, i, raw);
        if (end <= bodyStart) {
            i = std::max({end, bodyStart, i + 1});
            continue;
        }
        const QString written = text.mid(i, end - i);
        const QUrl url(withScheme ? written : QStringLiteral("https://") + written);
        if (MeetingLink::isWebLink(url)) links.push_back(Link{i, end - i, url});
        i = end;
    }
    return links;
}

}  // namespace meetings
