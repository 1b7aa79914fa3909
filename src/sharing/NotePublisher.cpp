/*
 * Builds a note from a session, posts it to the token server and turns the reply into the link
 * record the caller stores; a second request withdraws the note by the identifier from that reply.
 * The content is chosen by static helpers that work without the network, and publishBody joins
 * them into the JSON body. Both requests are coroutines that work on their own copy of the
 * publisher. They sort failures alike: transport errors pass through, a status that is not
 * positive counts as an unreadable answer, and other refusals carry their HTTP status.
 */
#include "sharing/NotePublisher.h"

#include "core/Rfc3339.h"
#include "core/Text.h"
#include "sessions/EchoFilter.h"
#include "sessions/TranscriptMerge.h"
#include "sharing/PosixDateFormat.h"

#include <QUrl>

#include <algorithm>

namespace sharing {
namespace {

constexpr char16_t kTimestampPattern[] = u"MMM d, yyyy, h:mm a";

// Made once per process for the system's zone.
std::shared_ptr<const PosixDateFormat> systemTimestampFormatter() {
    // Made at the first call, which is when the system's zone is read: a later change of zone does
    // not reach this formatter.
    static const auto formatter = std::make_shared<const PosixDateFormat>(kTimestampPattern);
    return formatter;
}

bool isShareableLink(const QString& text) {
    // Strict parsing refuses a malformed address instead of repairing it. The host is checked
    // apart from the scheme: "/notes/1" fails for want of a scheme, "https:" for want of a host.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http") && !url.host().isEmpty();
}

}  // namespace

// ---- values ----------------------------------------------------------------------

QString NotePublisher::rawValue(Ttl ttl) {
    // No default case, so the compiler can warn when a new lifetime is left out here; a value
    // outside the enumeration gives a null string.
    switch (ttl) {
    case Ttl::day: return QStringLiteral("24h");
    case Ttl::week: return QStringLiteral("7d");
    case Ttl::forever: return QStringLiteral("forever");
    }
    return {};
}

std::optional<NotePublisher::Ttl> NotePublisher::ttlFromRaw(const QString& raw) {
    // Compares with rawValue's own results, so the two directions cannot drift apart. A new
    // lifetime must be added to this list as well. The match is exact: "24H" gives nothing.
    for (Ttl ttl : {Ttl::day, Ttl::week, Ttl::forever})
        if (raw == rawValue(ttl)) return ttl;
    return std::nullopt;
}

core::Json NotePublisher::SegmentPayload::toJson() const {
    core::Json json = core::Json::object();
    json["speaker"] = speaker;
    json["text"] = text;
    return json;
}

NotePublisher::SegmentPayload NotePublisher::SegmentPayload::fromJson(const core::Json& json) {
    return {core::json::required<QString>(json, "speaker"), core::json::required<QString>(json, "text")};
}

core::Json NotePublisher::PublishBody::toJson() const {
    core::Json segments = core::Json::array();
    for (const SegmentPayload& segment : transcriptSegments) segments.push_back(segment.toJson());
    // These keys are the wire format, and fromJson reads the same ones: rename a key in both or a
    // body no longer survives the round trip.
    core::Json json = core::Json::object();
    json["ttl"] = ttl;
    json["summary"] = summary;
    json["transcriptSegments"] = std::move(segments);
    json["peerLabel"] = peerLabel;
    json["timestampLabel"] = timestampLabel;
    json["callId"] = callId;
    return json;
}

NotePublisher::PublishBody NotePublisher::PublishBody::fromJson(const core::Json& json) {
    PublishBody body;
    // Kept as raw text; it is not checked against the values ttlFromRaw knows.
    body.ttl = core::json::required<QString>(json, "ttl");
    body.summary = core::json::required<QString>(json, "summary");
    const core::Json* segments = core::json::array(json, "transcriptSegments", true);
    for (const core::Json& segment : *segments) body.transcriptSegments.push_back(SegmentPayload::fromJson(segment));
    body.peerLabel = core::json::required<QString>(json, "peerLabel");
    body.timestampLabel = core::json::required<QString>(json, "timestampLabel");
    body.callId = core::json::required<QString>(json, "callId");
    return body;
}

NotePublisher::PublishResponse NotePublisher::PublishResponse::fromJson(const core::Json& json) {
    PublishResponse response;
    response.noteId = core::json::required<QString>(json, "noteId");
    response.url = core::json::required<QString>(json, "url");
    // May be absent. Its text is not parsed here, so a malformed time does not make the reply
    // fail.
    response.expiresAt = core::json::optional<QString>(json, "expiresAt");
    response.ttlPreset = core::json::required<QString>(json, "ttlPreset");
    // Comes before the path check so that a blank identifier is reported as empty.
    if (core::text::isBlank(response.noteId)) throw core::JsonDecodeError("noteId", "empty");
    // Withdrawing the note addresses it by its identifier as one path segment.
    if (!core::http::isPathSegmentName(response.noteId))
        throw core::JsonDecodeError("noteId", "names no single path segment");
    if (!isShareableLink(response.url)) throw core::JsonDecodeError("url", "not an absolute http(s) address");
    return response;
}

// ---- errors ----------------------------------------------------------------------

NotePublisher::PublishError::PublishError(Kind kind, int status, std::optional<QString> body, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind),
      status_(status),
      body_(std::move(body)) {}

NotePublisher::PublishError NotePublisher::PublishError::http(int status, std::optional<QString> body) {
    // Both refusals of the sign-in share one sentence; another status is named, as in "(error
    // 500)". The server's body travels beside the sentence and is not part of it.
    const QString sentence = status == 401 || status == 403
                                 ? QStringLiteral("Session expired. Please sign in again.")
                                 : QStringLiteral("The server couldn't complete that (error %1).").arg(status);
    return {Kind::http, status, std::move(body), sentence};
}

NotePublisher::PublishError NotePublisher::PublishError::emptyNote() {
    // Status 0 stands for "no HTTP status to report". The decoding error uses it as well, even
    // when the reply that could not be read came with a 200.
    return {Kind::emptyNote, 0, std::nullopt, QStringLiteral("This note is empty - there's nothing to share yet.")};
}

NotePublisher::PublishError NotePublisher::PublishError::signedOut() {
    return {Kind::signedOut, 0, std::nullopt, QStringLiteral("Sign in to share notes.")};
}

NotePublisher::PublishError NotePublisher::PublishError::decoding() {
    return {Kind::decoding, 0, std::nullopt, QStringLiteral("Unexpected response from the server.")};
}

// ---- the document ----------------------------------------------------------------

NotePublisher::NotePublisher(account::TokenServerConfig config, core::HttpClient& session, core::Clock& clock,
                             const QString& timeZoneID)
    : config_(std::move(config)),
      session_(&session),
      clock_(&clock),
      timestampFormatter_(timeZoneID.isEmpty()
                              ? systemTimestampFormatter()
                              : std::make_shared<const PosixDateFormat>(kTimestampPattern, timeZoneID)) {}

QString NotePublisher::timestampLabel(core::Date date) const { return timestampFormatter_->format(date); }

std::optional<QString> NotePublisher::publishedSummary(const sessions::Session& session) {
    // Order is preference: a summary of nothing but spaces trims to empty and falls through to the
    // notes.
    for (const QString& candidate : {session.summary.value_or(QString()), session.notes}) {
        QString text = core::text::trimmed(candidate);
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

std::vector<NotePublisher::SegmentPayload> NotePublisher::publishedSegments(const sessions::Session& session) {
    // Echoes are removed before merging, so the merge sees just the lines that stay. All of this
    // works on a separate vector; the session itself is left as it was.
    std::vector<sessions::Session::Segment> segments =
        sessions::TranscriptMerge::merged(sessions::EchoFilter::withoutEchoes(session.segments.toVector()));
    // Stable, so lines with equal start times keep the order the merge gave them.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    std::vector<SegmentPayload> payloads;
    payloads.reserve(segments.size());
    for (const auto& segment : segments) {
        QString text = core::text::trimmed(segment.text);
        // Tested after trimming, so a line of white space is left out. The speaker's name goes out
        // as stored.
        if (!text.isEmpty()) payloads.push_back({segment.speaker, std::move(text)});
    }
    return payloads;
}

std::optional<NotePublisher::PublishBody> NotePublisher::publishBody(const sessions::Session& session, Ttl ttl) const {
    std::optional<QString> summary = publishedSummary(session);
    std::vector<SegmentPayload> segments = publishedSegments(session);
    // Either part is enough to share: a transcript without summary or notes is published with an
    // empty summary string.
    if (!summary && segments.empty()) return std::nullopt;
    return PublishBody{.ttl = rawValue(ttl),
                       .summary = summary.value_or(QString()),
                       .transcriptSegments = std::move(segments),
                       .peerLabel = session.title,
                       .timestampLabel = timestampLabel(session.createdAt),
                       .callId = session.id};
}

// ---- requests ------------------------------------------------------------------

QCoro::Task<sessions::Session::SharedNote> NotePublisher::publish(sessions::Session session, Ttl ttl,
                                                                  QString token) const {
    // The copy lives in the coroutine's frame and keeps the configuration and the formatter alive
    // across the wait. The HTTP client and the clock are copied as plain pointers, so their owners
    // must keep them until the task ends.
    const NotePublisher self = *this;  // the caller's copy may go away while we wait
    const std::optional<PublishBody> body = self.publishBody(session, ttl);
    // Raised before a request is built, so an empty note costs no network call.
    if (!body) throw PublishError::emptyNote();

    core::HttpRequest request;
    request.method = "POST";
    request.url = core::http::appendingPath(self.config_.baseURL, QStringLiteral("notes/publish"));
    request.timeoutMs = kTimeoutMs;
    request.setBearerToken(token, self.config_.baseURL);
    request.setHeader("X-App-Version", self.config_.appVersion.toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.body = QByteArray::fromStdString(core::json::dumpCompact(body->toJson()));

    const core::HttpResult result = co_await self.session_->send(std::move(request));
    const core::HttpResponse& response = result.valueOrThrow();  // a transport failure goes on unchanged
    // Tested before isSuccess(): a status of 0 would otherwise reach the user as "error 0" from
    // the server.
    if (response.status <= 0) throw PublishError::decoding();
    if (!response.isSuccess()) throw PublishError::http(response.status, response.bodyText());
    PublishResponse reply;
    try {
        // Covers the checks on the identifier and the link too. The caller learns that the reply
        // was unusable, not which key was at fault.
        reply = PublishResponse::fromJson(core::json::parse(response.body));
    } catch (const core::JsonDecodeError&) {
        throw PublishError::decoding();
    }
    co_return sessions::Session::SharedNote{
        .noteId = reply.noteId,
        .url = reply.url,
        .ttlPreset = reply.ttlPreset,
        // A missing or unreadable expiry is no expiry; the link itself is good.
        .expiresAt = reply.expiresAt ? core::parseRfc3339(*reply.expiresAt) : std::nullopt,
        .publishedAt = self.clock_->now(),
    };
}

QCoro::Task<> NotePublisher::unpublish(QString noteId, QString token) const {
    // Copied for the same reason as in publish: `this` may be gone when the reply arrives.
    const NotePublisher self = *this;
    // An empty identifier, "." or ".." names no note (no reply gives one), and
    // its address would be the collection's or another: there is nothing to
    // withdraw, so nothing is sent.
    if (!core::http::isPathSegmentName(noteId)) co_return;

    core::HttpRequest request;
    request.method = "DELETE";
    request.url = core::http::appendingPathSegment(
        core::http::appendingPath(self.config_.baseURL, QStringLiteral("notes")), noteId);
    request.timeoutMs = kTimeoutMs;
    request.setBearerToken(token, self.config_.baseURL);
    request.setHeader("X-App-Version", self.config_.appVersion.toUtf8());

    const core::HttpResult result = co_await self.session_->send(std::move(request));
    const core::HttpResponse& response = result.valueOrThrow();
    // Same order as in publish. On success the reply's body is not read.
    if (response.status <= 0) throw PublishError::decoding();
    // A note the server no longer knows counts as withdrawn.
    if (!response.isSuccess() && response.status != 404) throw PublishError::http(response.status, response.bodyText());
}

}  // namespace sharing
