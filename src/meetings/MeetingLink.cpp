/*
 * Decides whether a link joins a meeting and picks the one to use for an event. A link must be
 * absolute http(s), its host must fall under a provider's domain, and its path must begin with one
 * of that provider's prefixes if it has any. LinkFinder uses the same table and host rule to
 * recognise links written without a scheme, so a new provider row affects both.
 */
#include "meetings/MeetingLink.h"

#include "core/Text.h"
#include "meetings/LinkFinder.h"

namespace meetings {

const std::vector<MeetingLink::Provider>& MeetingLink::providers() {
    static const std::vector<Provider> table = {
        {QStringLiteral("zoom.us"), {}},
        {QStringLiteral("zoom.com"),
         {QStringLiteral("/j/"), QStringLiteral("/w/"), QStringLiteral("/s/"), QStringLiteral("/my/")}},
        {QStringLiteral("meet.google.com"), {}},
        {QStringLiteral("teams.microsoft.com"), {}},
        {QStringLiteral("teams.live.com"), {}},
        {QStringLiteral("webex.com"), {}},
        {QStringLiteral("whereby.com"), {}},
        {QStringLiteral("meet.jit.si"), {}},
        {QStringLiteral("around.co"), {}},
        {QStringLiteral("slack.com"), {QStringLiteral("/huddle/"), QStringLiteral("/call/")}},
    };
    return table;
}

bool MeetingLink::isWebLink(const QUrl& url) {
    if (!url.isValid() || url.isRelative()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    return !url.host().isEmpty();
}

// `domain` must already be lower case, as only the host is lowered. "us02web.zoom.us" matches
// "zoom.us" because index 15 - 7 - 1 = 7 is a dot; "notzoom.us" has "t" at index 2 and fails.
bool MeetingLink::hostMatches(const QString& host, const QString& domain) {
    const QString h = core::text::lowercased(host);
    if (h == domain) return true;
    return h.size() > domain.size() && h.endsWith(domain) && h[h.size() - domain.size() - 1] == QLatin1Char('.');
}

bool MeetingLink::isMeetingURL(const QUrl& url) {
    // Any other scheme can carry a provider's host too (javascript://zoom.us/…).
    if (!isWebLink(url)) return false;
    const QString host = url.host();
    for (const auto& row : providers()) {
        if (!hostMatches(host, row.host)) continue;
        if (row.joinPaths.isEmpty()) return true;
        // Decoded and lowered to suit the table's lower-case prefixes, so "/J/123" matches "/j/".
        const QString path = core::text::lowercased(url.path(QUrl::FullyDecoded));
        for (const auto& prefix : row.joinPaths)
            if (path.startsWith(prefix)) return true;
        return false;
    }
    return false;
}

std::optional<QUrl> MeetingLink::detect(const std::optional<QUrl>& url, const std::optional<QString>& location,
                                        const std::optional<QString>& notes) {
    // An event link that joins no meeting does not end the search; the texts are still tried.
    if (url && isMeetingURL(*url)) return url;
    for (const auto* text : {&location, &notes}) {
        if (!*text || (*text)->isEmpty()) continue;
        for (const auto& link : LinkFinder::find(**text, kMostScannedCharacters))
            if (isMeetingURL(link.url)) return link.url;
    }
    return std::nullopt;
}

}  // namespace meetings
