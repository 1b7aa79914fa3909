/*
 * Reduces Google's JSON error body to a reason and a message, from which a CalendarSourceError is
 * picked. Each record has a constexpr key table that its read method hands to readRecord, and the
 * keys are optional, so a partial body still decodes. classify fills the struct; error and
 * description only read it.
 */
#include "meetings/GoogleAPIFailure.h"

#include "core/JsonFields.h"

#include <vector>

namespace meetings {

namespace json = core::json;

namespace {

// Google's error body: {"error": {"message", "status", "errors": [{"reason"}]}}.
struct ErrorItem {
    std::optional<QString> reason;
    static ErrorItem read(json::Reader& r);
};
struct ErrorDetail {
    std::optional<QString> message;
    std::optional<QString> status;
    std::optional<std::vector<ErrorItem>> errors;
    static ErrorDetail read(json::Reader& r);
};
struct ErrorBody {
    std::optional<ErrorDetail> error;
    static ErrorBody read(json::Reader& r);
};

// The member to fill is a template argument, which lets the tables below be built as constants.
template <auto member, class Record>
constexpr json::Field<Record> errorKey(std::string_view key) {
    return {key, json::Need::optional, json::into<member>, nullptr};
}

constexpr json::Field<ErrorItem> kItemKeys[] = {errorKey<&ErrorItem::reason, ErrorItem>("reason")};
constexpr json::Field<ErrorDetail> kDetailKeys[] = {
    errorKey<&ErrorDetail::message, ErrorDetail>("message"),
    errorKey<&ErrorDetail::status, ErrorDetail>("status"),
    errorKey<&ErrorDetail::errors, ErrorDetail>("errors"),
};
constexpr json::Field<ErrorBody> kBodyKeys[] = {errorKey<&ErrorBody::error, ErrorBody>("error")};

ErrorItem ErrorItem::read(json::Reader& r) { return json::readRecord(r, kItemKeys); }
ErrorDetail ErrorDetail::read(json::Reader& r) { return json::readRecord(r, kDetailKeys); }
ErrorBody ErrorBody::read(json::Reader& r) { return json::readRecord(r, kBodyKeys); }

}  // namespace

const QSet<QString>& GoogleAPIFailure::authReasons() {
    static const QSet<QString> reasons = {QStringLiteral("authError"), QStringLiteral("insufficientPermissions"),
                                          QStringLiteral("ACCESS_TOKEN_SCOPE_INSUFFICIENT"),
                                          QStringLiteral("UNAUTHENTICATED"), QStringLiteral("invalid_token")};
    return reasons;
}

GoogleAPIFailure GoogleAPIFailure::classify(int status, const QByteArray& body) {
    GoogleAPIFailure failure;
    failure.status = status;
    ErrorBody decoded;
    try {
        decoded = json::fromText<ErrorBody>(std::string_view(body.constData(), std::size_t(body.size())));
    } catch (const core::JsonDecodeError&) {
        // The status is already set, so error can still turn this into http(status).
        return failure;
    }
    if (!decoded.error) return failure;
    const ErrorDetail& error = *decoded.error;
    // The first list entry wins over the overall status. A reason of "accessNotConfigured" beside
    // status "PERMISSION_DENIED" gives "accessNotConfigured"; with no list, or a first entry
    // without a reason, it is "PERMISSION_DENIED".
    if (error.errors && !error.errors->empty() && error.errors->front().reason)
        failure.reason = error.errors->front().reason;
    else
        failure.reason = error.status;
    failure.message = error.message;
    return failure;
}

CalendarSourceError GoogleAPIFailure::error() const {
    using Kind = CalendarSourceError::Kind;
    if (!reason) return CalendarSourceError::http(status);
    if (*reason == QLatin1String("accessNotConfigured") || *reason == QLatin1String("SERVICE_DISABLED"))
        return CalendarSourceError(Kind::apiNotEnabled);
    if (*reason == QLatin1String("rateLimitExceeded") || *reason == QLatin1String("userRateLimitExceeded") ||
        *reason == QLatin1String("quotaExceeded") || *reason == QLatin1String("RESOURCE_EXHAUSTED"))
        return CalendarSourceError(Kind::rateLimited);
    // The authReasons end here too: "authError" with 401 gives http(401), not revoked.
    // GoogleCalendarSource::fetch therefore tests authReasons before it calls this.
    return CalendarSourceError::http(status);
}

QString GoogleAPIFailure::description() const {
    return QStringLiteral("reason=") + reason.value_or(QStringLiteral("unknown")) + QStringLiteral(" message=") +
           message.value_or(QStringLiteral("-"));
}

}  // namespace meetings
