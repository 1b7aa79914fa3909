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

    // How much of a location or a description the link search reads. Anyone
    // who invites the user writes these texts; invitations put the join link
    // well within this, and a longer text costs no more than this to search.
    static constexpr qsizetype kMostScannedCharacters = 64 * 1024;
    // `url` when it is a meeting link, else the first meeting link in the
    // location, else the first in the notes (each searched in its first
    // kMostScannedCharacters).
    static std::optional<QUrl> detect(const std::optional<QUrl>& url, const std::optional<QString>& location,
                                      const std::optional<QString>& notes);
};

}  // namespace meetings
