/*
 * Fetches the primary calendar's events around a given time and falls back to the cache when that
 * fails. todaysEvents calls fetch, which obtains a token, sends the request and hands a good
 * answer to accept; decoding runs on a pool thread, after which accept logs the counts and stores
 * the cache entry. Token, cache and closing state can change while a coroutine waits, so they are
 * checked again after it resumes. A revoked grant clears tokens and cache together and reaches the
 * caller instead of being covered by cached events.
 */
#include "meetings/GoogleCalendarSource.h"

#include "core/Graphemes.h"
#include "core/Json.h"
#include "core/Log.h"
#include "meetings/CalendarSourceError.h"
#include "meetings/GoogleAPIFailure.h"

#include <QFuture>
#include <QNetworkReply>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <utility>

namespace meetings {

namespace {

const QString& kPrimaryCalendar() {
    static const QString id = QStringLiteral("primary");
    return id;
}

// The OAuth error code of a token endpoint's answer ("invalid_grant", …), when it has one.
std::optional<QString> oauthErrorCode(const QByteArray& body) {
    // A token endpoint puts a plain string under "error", whereas the calendar API puts an object
    // there. Any other shape gives no code.
    const core::Json j = core::json::parseOrDiscarded(std::string_view(body.constData(), std::size_t(body.size())));
    if (!j.is_object()) return std::nullopt;
    const auto it = j.find("error");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return core::toQString(it->get_ref<const std::string&>());
}

// Shows which fields could have given a link and which one convert chose. An item that convert
// rejects also prints NO JOIN LINK, so that text does not mean the event was kept.
QString debugLine(const GoogleCalendarAPI::Event& item) {
    const bool hasConference =
        item.conferenceData && item.conferenceData->entryPoints && !item.conferenceData->entryPoints->empty();
    QString location = QStringLiteral("-");
    if (item.location) {
        // Cut by graphemes rather than UTF-16 units, so an emoji or combined letter at the
        // fortieth place is not split. A null view prints the whole location.
        const QStringView head = core::text::Graphemes::prefix(*item.location, 40);
        location = head.isNull() ? *item.location : head.toString();
    }
    QString link = QStringLiteral("NO JOIN LINK");
    if (auto event = GoogleCalendarAPI::convert(item); event && event->meetingURL)
        link = event->meetingURL->toString(QUrl::FullyEncoded);
    return QStringLiteral("  \u2022 ") + item.summary.value_or(QStringLiteral("(untitled)")) +
           QStringLiteral(" type=") + item.eventType.value_or(QStringLiteral("default")) +
           QStringLiteral(" conference=") + (hasConference ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" hangout=") + (item.hangoutLink ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(" location=") + location + QStringLiteral(" \u2192 ") + link;
}

// Runs convertAnswer on the shared thread pool; the job owns its copy of the body.
QFuture<GoogleCalendarSource::ConvertedAnswer> convertAnswerOnWorker(QByteArray body, core::Date now,
                                                                     bool withDebugLines) {
    // A QPromise cannot be copied, but a job held in a std::function must be, so the lambda shares
    // the promise through a pointer.
    auto promise = std::make_shared<QPromise<GoogleCalendarSource::ConvertedAnswer>>();
    QFuture<GoogleCalendarSource::ConvertedAnswer> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, body = std::move(body), now, withDebugLines] {
        // convertAnswer returns a decoding failure inside its result instead of throwing, so a bad
        // body still reaches finish and the waiting coroutine gets an answer.
        promise->addResult(GoogleCalendarSource::convertAnswer(body, now, withDebugLines));
        promise->finish();
    });
    return future;
}

}  // namespace

GoogleCalendarSource::GoogleCalendarSource(QString clientID, std::shared_ptr<account::GoogleCalendarTokenStore> tokens,
                                           std::shared_ptr<CalendarCache> cache, core::HttpClient& http,
                                           account::GoogleEndpoints endpoints)
    : clientID_(std::move(clientID)),
      tokens_(std::move(tokens)),
      cache_(std::move(cache)),
      http_(http),
      endpoints_(std::move(endpoints)),
      debugLogging_(debugLoggingFromEnvironment()) {}

bool GoogleCalendarSource::debugLoggingFromEnvironment() {
    // Evaluated once per process; changing the variable later has no effect.
    static const bool on = isDebugLoggingValue(qgetenv("QUILLMERE_DEBUG_CALENDAR"));
    return on;
}

// Rethrows the stored exception to sort it by type. The handlers go from specific to general, and
// a new specific one belongs before std::exception.
QString GoogleCalendarSource::shortReason(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::TransportError& e) {
        if (e.kind() == core::TransportErrorKind::timedOut) return QStringLiteral("timed out");
        switch (e.networkError()) {
        case QNetworkReply::TimeoutError: return QStringLiteral("timed out");
        case QNetworkReply::HostNotFoundError: return QStringLiteral("DNS failed");
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError: return QStringLiteral("offline");
        case QNetworkReply::RemoteHostClosedError: return QStringLiteral("connection lost");
        default: return QStringLiteral("network error %1").arg(e.networkError());
        }
    } catch (const CalendarSourceError& e) {
        return e.caseName();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool GoogleCalendarSource::hasFreshAccessToken(core::Date now) const {
    // A token without a known expiry is not fresh, and neither is one that expires exactly now.
    return tokens_->access && tokens_->accessExpiry && *tokens_->accessExpiry > now;
}

void GoogleCalendarSource::close() {
    // Set before cancelling, so a coroutine that resumes finds the source closed. The loop runs
    // over a list taken out of inFlight_, because send erases from that member and would otherwise
    // disturb the iteration.
    closed_ = true;
    // Each fetch resumes from the event loop and fails; the list is emptied first.
    for (const auto& cancellation : std::exchange(inFlight_, {})) cancellation->cancel();
}

void GoogleCalendarSource::throwIfClosed() const {
    if (closed_) throw core::TransportError(core::TransportErrorKind::cancelled);
}

// Checks for closing on both sides of the wait: first to start nothing new, then to discard an
// answer that arrived after close.
QCoro::Task<core::HttpResult> GoogleCalendarSource::send(core::HttpRequest request) {
    throwIfClosed();
    auto cancellation = std::make_shared<core::HttpCancellation>();
    request.cancellation = cancellation;
    inFlight_.push_back(cancellation);
    core::HttpResult result = co_await http_.send(std::move(request));
    // After close the list is already empty and this removes nothing.
    std::erase(inFlight_, cancellation);
    throwIfClosed();
    co_return result;
}

// Tokens and cached events go together, so a later failure cannot bring back events of a
// connection that is gone.
void GoogleCalendarSource::clearConnection() {
    tokens_->forget();
    cache_->remove();
}

QCoro::Task<std::vector<CalendarEvent>> GoogleCalendarSource::todaysEvents(core::Date now) {
    // No stored refresh token means no connection: the result is an empty list, not an error, and
    // the cache is not consulted.
    if (!tokens_->keychain->read()) co_return std::vector<CalendarEvent>{};
    // Kept outside the handlers so that both lead to the same cache fallback below.
    std::exception_ptr failure;
    try {
        co_return co_await fetch(now);
    } catch (const CalendarSourceError& e) {
        // The cache was cleared along with the tokens, and the caller has to learn that the
        // connection is lost.
        if (e.kind() == CalendarSourceError::Kind::revoked) throw;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // A closed source passes the failure on instead of answering from the cache.
    if (closed_) std::rethrow_exception(failure);
    if (std::optional<std::vector<CalendarEvent>> cached = cache_->load(now)) {
        core::Log::calendar().error(QStringLiteral("Google fetch failed (") + shortReason(failure) +
                                    QStringLiteral(") \u2014 using cached events"));
        co_return std::move(*cached);
    }
    // With nothing usable in the cache, the caller sees the original failure.
    std::rethrow_exception(failure);
}

QCoro::Task<std::vector<CalendarEvent>> GoogleCalendarSource::fetch(core::Date now) {
    // Google may drop an access token before its announced expiry: a 401 on a
    // token we had kept gets one fresh token and one more try.
    const std::uint64_t connection = tokens_->forgotten;
    // The only continue requires attempt 0, so at most two event requests are sent.
    for (int attempt = 0;; ++attempt) {
        // Must be read before accessToken, which may store a new token and would make that one
        // look kept.
        const bool keptToken = hasFreshAccessToken(now);
        const QString access = co_await accessToken(now);
        const core::HttpResponse response = co_await requestEvents(access, now);
        if (response.isSuccess()) co_return co_await accept(response.body, now, connection);

        const GoogleAPIFailure failure = GoogleAPIFailure::classify(response.status, response.body);
        core::Log::calendar().error(QStringLiteral("Google request failed %1: ").arg(response.status) +
                                    failure.description());
        const bool authReason = failure.reason && GoogleAPIFailure::authReasons().contains(*failure.reason);
        // A 401 on a token refreshed in this same pass is not retried: keptToken is false, so it
        // goes on to the revoked branch.
        if (response.status == 401 && keptToken && attempt == 0) {
            // With these cleared, hasFreshAccessToken is false and the next pass has to refresh.
            tokens_->access.reset();
            tokens_->accessExpiry.reset();
            continue;
        }
        // An auth reason counts with any failing status: 403 with "insufficientPermissions" clears
        // the connection, while 403 with "rateLimitExceeded" keeps it and throws rateLimited.
        if (response.status == 401 || authReason) {
            clearConnection();
            throw CalendarSourceError(CalendarSourceError::Kind::revoked);
        }
        throw failure.error();
    }
}

QCoro::Task<QString> GoogleCalendarSource::accessToken(core::Date now) {
    // A copy: QCoro moves from an lvalue it is given, and the token is kept for the next fetch.
    if (hasFreshAccessToken(now)) co_return QString(*tokens_->access);
    // todaysEvents looked for this too, but a second attempt comes here after waits during which
    // the entry may have been removed.
    const std::optional<QString> refreshToken = tokens_->keychain->read();
    if (!refreshToken) throw CalendarSourceError(CalendarSourceError::Kind::notConnected);

    core::HttpRequest request;
    request.method = "POST";
    request.url = endpoints_.tokenEndpoint;
    request.timeoutMs = kTimeoutMs;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = account::GoogleOAuth::refreshBody(clientID_, *refreshToken);
    const core::HttpResult result = co_await send(std::move(request));
    // A transport failure throws here, before any status is examined, so being offline does not
    // clear the connection.
    const core::HttpResponse& response = result.valueOrThrow();

    if (response.isSuccess()) {
        const auto answer = account::GoogleOAuth::TokenResponse::fromJson(core::json::parse(response.body));
        if (!answer.accessToken) throw CalendarSourceError(CalendarSourceError::Kind::noAccessToken);
        tokens_->access = answer.accessToken;
        // Ends the token early by the margin: an expiresIn of 3600 gives now + 3600 -
        // kExpiryMarginSeconds. Without expiresIn the old expiry is dropped, so this token serves
        // the current request and the next fetch refreshes again.
        if (answer.expiresIn)
            tokens_->accessExpiry = now.addingSeconds(double(*answer.expiresIn) - kExpiryMarginSeconds);
        else
            tokens_->accessExpiry.reset();
        co_return *answer.accessToken;
    }
    // A revoked or expired grant is "invalid_grant". Other 400s (a bad client
    // identifier, a malformed request) are our configuration's fault: clearing
    // the connection on them would disconnect every user.
    const std::optional<QString> code = oauthErrorCode(response.body);
    // A 400 whose body has no readable code compares unequal to "invalid_grant", keeps the
    // connection and ends as http(400).
    if (response.status == 401 || (response.status == 400 && code == QLatin1String("invalid_grant"))) {
        core::Log::calendar().error(QStringLiteral("Google refresh token rejected \u2014 clearing the connection"));
        clearConnection();
        throw CalendarSourceError(CalendarSourceError::Kind::revoked);
    }
    core::Log::calendar().error(QStringLiteral("Google token refresh failed %1: error=").arg(response.status) +
                                code.value_or(QStringLiteral("unknown")));
    throw CalendarSourceError::http(response.status);
}

// Takes the token by value because a reference parameter could dangle once the coroutine is
// suspended.
QCoro::Task<core::HttpResponse> GoogleCalendarSource::requestEvents(QString accessToken, core::Date now) {
    core::HttpRequest request;
    request.url = GoogleCalendarAPI::eventsListURL(GoogleCalendarAPI::base(endpoints_), kPrimaryCalendar(),
                                                   now.addingSeconds(-kWindowBackSeconds),
                                                   now.addingSeconds(kWindowAheadSeconds));
    request.timeoutMs = kTimeoutMs;
    // The access token may only ever reach Google's API origin.
    request.setBearerToken(accessToken, endpoints_.apiBase);
    const core::HttpResult result = co_await send(std::move(request));
    co_return result.valueOrThrow();
}

// Works only on its arguments, since it runs on a pool thread while the source's members belong to
// the coroutines.
GoogleCalendarSource::ConvertedAnswer GoogleCalendarSource::convertAnswer(const QByteArray& body, core::Date now,
                                                                          bool withDebugLines) {
    ConvertedAnswer out;
    try {
        const GoogleCalendarAPI::EventList list = GoogleCalendarAPI::EventList::decode(body);
        static const std::vector<GoogleCalendarAPI::Event> noItems;
        const std::vector<GoogleCalendarAPI::Event>& items = list.items ? *list.items : noItems;
        out.rawCount = qsizetype(items.size());
        out.events.reserve(items.size());
        for (const auto& item : items)
            if (auto event = GoogleCalendarAPI::convert(item)) out.events.push_back(std::move(*event));
        // Encoded here so that the worker does this work too and accept only has to store the
        // result.
        out.cacheEntry = CalendarCache::encode(out.events, now);
        if (withDebugLines) {
            out.debugLines.append(QStringLiteral("calendar=") + list.summary.value_or(QStringLiteral("?")));
            for (const auto& item : items) out.debugLines.append(debugLine(item));
        }
    } catch (...) {
        // Drops whatever was filled before the failure, so events and a failure do not come
        // together. The exception is stored after the reset, which would otherwise wipe it.
        out = ConvertedAnswer{};
        out.failure = std::current_exception();
    }
    return out;
}

QCoro::Task<std::vector<CalendarEvent>> GoogleCalendarSource::accept(QByteArray body, core::Date now,
                                                                     std::uint64_t connection) {
    // Named rather than a temporary of the co_await (GCC 12 and suspended temporaries).
    QFuture<ConvertedAnswer> converting = convertAnswerOnWorker(std::move(body), now, debugLogging_);
    ConvertedAnswer answer = co_await converting;
    // Closed while the worker ran: fails before anything is logged or stored.
    throwIfClosed();
    if (answer.failure) std::rethrow_exception(answer.failure);

    const CountPair counts{answer.rawCount, qsizetype(answer.events.size())};
    // Logged only when the pair changes, so repeated fetches with 12 raw and 9 usable items write
    // one line.
    if (lastCounts_ != counts) {
        lastCounts_ = counts;
        core::Log::calendar().emit(
            QStringLiteral("Google: %1 raw item(s), %2 usable").arg(counts.raw).arg(counts.usable));
    }
    // Tests the raw count because filtering would hide a full page: 250 raw items with 180 usable
    // still warn.
    if (counts.raw >= GoogleCalendarAPI::kMaxResults)
        core::Log::calendar().error(QStringLiteral("WARNING: hit the %1-event page limit \u2014 later meetings in the "
                                                   "window are missing")
                                        .arg(GoogleCalendarAPI::kMaxResults));
    for (const QString& line : std::as_const(answer.debugLines)) core::Log::calendar().emit(line);

    // Disconnected while the answer was on its way: the calendar's events are not kept.
    if (tokens_->forgotten == connection) cache_->storeEncoded(answer.cacheEntry);
    // The events are returned even when the connection was forgotten meanwhile; only the cache
    // write is skipped.
    co_return std::move(answer.events);
}

}  // namespace meetings
