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

// Where a link starting at `from` ends, before any trimming.
qsizetype rawEnd(const QString& text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && !endsLink(text[end])) ++end;
    return end;
}

// Drops trailing punctuation and closing brackets the link did not open.
qsizetype trimmedEnd(const QString& text, qsizetype start, qsizetype end) {
    auto unbalanced = [&](QChar open, QChar close) {
        const QStringView link = QStringView(text).mid(start, end - start);
        return link.count(close) > link.count(open);
    };
    while (end > start) {
        const QChar last = text[end - 1];
        if (QStringView(u".,;:!?").contains(last) ||
            (last == QLatin1Char(')') && unbalanced(QLatin1Char('('), QLatin1Char(')'))) ||
            (last == QLatin1Char(']') && unbalanced(QLatin1Char('['), QLatin1Char(']'))))
            --end;
        else
            break;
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

std::vector<LinkFinder::Link> LinkFinder::find(const QString& text) {
    std::vector<Link> links;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool wordStart = i == 0 || !text[i - 1].isLetterOrNumber();
        bool withScheme = false;
        qsizetype bodyStart = -1;
        if (wordStart && schemeLength(text, i) > 0) {
            withScheme = true;
            bodyStart = i + schemeLength(text, i);
        } else if (startsBareWord(text, i)) {
            qsizetype hostEnd = i;
            while (hostEnd < text.size() && isHostChar(text[hostEnd])) ++hostEnd;
            const QString host = text.mid(i, hostEnd - i);
            const bool www = host.startsWith(QLatin1String("www."), Qt::CaseInsensitive) && host.size() > 4;
            const bool bare = hostEnd < text.size() && text[hostEnd] == QLatin1Char('/') && onProviderDomain(host);
            if (www || bare) bodyStart = i;
        }
        if (bodyStart < 0) {
            ++i;
            continue;
        }
        const qsizetype end = trimmedEnd(text, i, rawEnd(text, bodyStart));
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
