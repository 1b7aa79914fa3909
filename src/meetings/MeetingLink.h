#pragma once
// Which links join a meeting: a fixed table of meeting providers' hosts, each
// with the paths that mark a join link on it.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace meetings {

struct MeetingLink {
    MeetingLink() = delete;

    struct Provider {
        QString host;           // registered domain, lower case; its subdomains count too
        QStringList joinPaths;  // lower-case path prefixes; empty means any path
    };

    // In the order links are judged: the first row whose domain matches decides.
    static const std::vector<Provider>& providers();

    // An absolute http or https link with a host: the only kind we treat as a
    // meeting link or open.
    static bool isWebLink(const QUrl& url);
    // Whether `host` (any case) is `domain` or one of its subdomains.
    static bool hostMatches(const QString& host, const QString& domain);

    static bool isMeetingURL(const QUrl& url);
    // `url` when it is a meeting link, else the first meeting link in the
    // location, else the first in the notes.
    static std::optional<QUrl> detect(const std::optional<QUrl>& url, const std::optional<QString>& location,
                                      const std::optional<QString>& notes);
};

}  // namespace meetings
