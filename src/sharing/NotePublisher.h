#pragma once
// Share links: publishes one meeting's note on the token server with a chosen
// lifetime, and withdraws it again. Keeps nothing between calls; storing the
// link on the session is the caller's work.
#include "account/TokenServerConfig.h"
#include "core/Clock.h"
#include "core/DescribedError.h"
#include "core/Http.h"
#include "core/Json.h"
#include "sessions/Session.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace sharing {

class PosixDateFormat;

class NotePublisher {
public:
    enum class Ttl { day, week, forever };
    static QString rawValue(Ttl ttl);  // "24h", "7d", "forever"
    static std::optional<Ttl> ttlFromRaw(const QString& raw);

    struct SegmentPayload {
        QString speaker;
        QString text;
        friend bool operator==(const SegmentPayload&, const SegmentPayload&) = default;

        core::Json toJson() const;
        static SegmentPayload fromJson(const core::Json& json);  // throws core::JsonDecodeError
    };

    struct PublishBody {
        QString ttl;
        QString summary;
        std::vector<SegmentPayload> transcriptSegments;
        QString peerLabel;
        QString timestampLabel;
        QString callId;
        friend bool operator==(const PublishBody&, const PublishBody&) = default;

        core::Json toJson() const;
        static PublishBody fromJson(const core::Json& json);  // throws core::JsonDecodeError
    };

    struct PublishResponse {
        QString noteId;
        QString url;
        std::optional<QString> expiresAt;
        QString ttlPreset;

        // Throws core::JsonDecodeError. Besides the types, a link the client
        // would show and open must be an absolute http(s) address, and the
        // note must have an identifier to withdraw it by: one that addresses
        // it alone (not blank, "." or "..").
        static PublishResponse fromJson(const core::Json& json);
    };

    // What this client reports; the description is the user's sentence.
    class PublishError : public core::DescribedError {
    public:
        enum class Kind { http, emptyNote, signedOut, decoding };
        // `body` is for the log only and is never shown.
        static PublishError http(int status, std::optional<QString> body);
        static PublishError emptyNote();
        static PublishError signedOut();
        static PublishError decoding();
        Kind kind() const { return kind_; }
        int status() const { return status_; }
        const std::optional<QString>& body() const { return body_; }

    private:
        PublishError(Kind kind, int status, std::optional<QString> body, QString description);
        Kind kind_;
        int status_;
        std::optional<QString> body_;
    };

    static constexpr std::int64_t kTimeoutMs = 60000;

    // `timeZoneID` (an IANA name) sets the zone of the time stamp; empty means
    // the system's. The clock gives `publishedAt`.
    NotePublisher(account::TokenServerConfig config, core::HttpClient& session,
                  core::Clock& clock = core::Clock::system(), const QString& timeZoneID = {});

    // Fails with PublishError, or with core::TransportError when no HTTP answer came.
    QCoro::Task<sessions::Session::SharedNote> publish(sessions::Session session, Ttl ttl, QString token) const;
    QCoro::Task<> unpublish(QString noteId, QString token) const;

    // Nothing when the session has nothing to share.
    std::optional<PublishBody> publishBody(const sessions::Session& session, Ttl ttl) const;
    // The summary when it has text, else the notes; trimmed; nothing when both are blank.
    static std::optional<QString> publishedSummary(const sessions::Session& session);
    // The echo-free, merged transcript by start time, blank lines left out.
    static std::vector<SegmentPayload> publishedSegments(const sessions::Session& session);
    // "Mar 4, 2026, 9:05 AM" in this publisher's zone.
    QString timestampLabel(core::Date date) const;

private:
    account::TokenServerConfig config_;
    core::HttpClient* session_;
    core::Clock* clock_;
    std::shared_ptr<const PosixDateFormat> timestampFormatter_;
};

}  // namespace sharing
