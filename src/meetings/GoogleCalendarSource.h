#pragma once
// The user's Google calendar: keeps an access token fresh from the stored
// refresh token, fetches the primary calendar from an hour ago to seven days
// ahead, converts and caches the events, falls back to the same-day cache when
// a fetch fails, and clears the connection when Google says the grant is gone.
// Main thread only; an answer is decoded and converted on a worker thread,
// since a page of long invitations can take longer than a frame.
#include "account/GoogleCalendarTokenStore.h"
#include "account/GoogleOAuth.h"
#include "core/Date.h"
#include "core/Http.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarEvent.h"
#include "meetings/GoogleCalendarAPI.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meetings {

class GoogleCalendarSource {
public:
    struct CountPair {
        qsizetype raw = 0;     // items in Google's answer
        qsizetype usable = 0;  // those that became events
        friend bool operator==(const CountPair&, const CountPair&) = default;
    };

    static constexpr std::int64_t kTimeoutMs = 60000;
    static constexpr double kWindowBackSeconds = 3600;
    static constexpr double kWindowAheadSeconds = 604800;
    static constexpr double kExpiryMarginSeconds = 60;

    // `http` and the cache's settings must outlive the source or its close().
    GoogleCalendarSource(QString clientID, std::shared_ptr<account::GoogleCalendarTokenStore> tokens,
                         std::shared_ptr<CalendarCache> cache, core::HttpClient& http = core::HttpClient::shared(),
                         account::GoogleEndpoints endpoints = account::GoogleEndpoints::standard());

    // The events of the window in Google's order. Without a stored refresh
    // token: an empty list and no request. Throws CalendarSourceError, a
    // core::TransportError or a core::JsonDecodeError when neither Google nor
    // the same-day cache has an answer. The source must live until it ends.
    QCoro::Task<std::vector<CalendarEvent>> todaysEvents(core::Date now);

    // For good, when whoever gave the settings and the HTTP client goes: the
    // requests in flight are cancelled, and every fetch, running or later,
    // fails as a cancelled request without touching the cache.
    void close();
    bool isClosed() const { return closed_; }

    // A short text for log lines: "offline", "timed out", "rateLimited", "http(503)" …
    static QString shortReason(const std::exception_ptr& error);

    // Whether QUILLMERE_DEBUG_CALENDAR is exactly "1" (read once per process).
    static bool debugLoggingFromEnvironment();
    static bool isDebugLoggingValue(const QByteArray& value) { return value == "1"; }
    // Debug lines name titles and locations; they are written only when this is on.
    void setDebugLogging(bool on) { debugLogging_ = on; }

    const std::shared_ptr<account::GoogleCalendarTokenStore>& tokens() const { return tokens_; }
    const std::shared_ptr<CalendarCache>& cache() const { return cache_; }
    bool holdsRefreshToken() const { return tokens_->hasRefreshToken(); }
    const std::optional<CountPair>& lastCounts() const { return lastCounts_; }

    // What a worker thread makes of a successful answer's body: the events in
    // Google's order, the cache entry for them, and the debug lines when asked.
    struct ConvertedAnswer {
        std::vector<CalendarEvent> events;
        qsizetype rawCount = 0;
        std::string cacheEntry;
        QStringList debugLines;
        std::exception_ptr failure;  // an answer that does not decode
    };
    static ConvertedAnswer convertAnswer(const QByteArray& body, core::Date now, bool withDebugLines);

private:
    QCoro::Task<std::vector<CalendarEvent>> fetch(core::Date now);
    QCoro::Task<QString> accessToken(core::Date now);
    QCoro::Task<core::HttpResponse> requestEvents(QString accessToken, core::Date now);
    // Sends through `http_`, cancelled by close().
    QCoro::Task<core::HttpResult> send(core::HttpRequest request);
    void throwIfClosed() const;
    // `connection`: the token store's forget count when the fetch began.
    QCoro::Task<std::vector<CalendarEvent>> accept(QByteArray body, core::Date now, std::uint64_t connection);
    bool hasFreshAccessToken(core::Date now) const;
    void clearConnection();

    QString clientID_;
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens_;
    std::shared_ptr<CalendarCache> cache_;
    core::HttpClient& http_;
    account::GoogleEndpoints endpoints_;
    bool debugLogging_;
    std::optional<CountPair> lastCounts_;
    bool closed_ = false;
    std::vector<std::shared_ptr<core::HttpCancellation>> inFlight_;
};

}  // namespace meetings
