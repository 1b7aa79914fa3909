#pragma once
// Finds web links in free text (event locations and descriptions, plain or
// HTML): http(s) links, "www." hosts, and bare "host/path" on a meeting
// provider's domain. The last two are reported as https links.
#include <QString>
#include <QUrl>

#include <vector>

namespace meetings {

struct LinkFinder {
    LinkFinder() = delete;

    struct Link {
        qsizetype start = 0;  // range in the text, in UTF-16 units
        qsizetype length = 0;
        QUrl url;
    };

    // Every link in reading order. A link ends at white space, a quote or
    // an angle bracket; trailing ".,;:!?" and an unbalanced ")" or "]" are
    // not part of it. With a `scanLimit`, only the text's first `scanLimit`
    // UTF-16 units are looked at, and a link that runs past them is left out.
    // Time grows in proportion to the length looked at.
    static std::vector<Link> find(const QString& text, qsizetype scanLimit = -1);
};

}  // namespace meetings
