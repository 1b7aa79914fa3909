#pragma once
// Keeps at most one crash report in the product folder until the token server
// accepts it. The report is uploaded at launch and right after it is queued,
// and dropped once delivered or once it is more than seven days old.
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Http.h"
#include "core/Json.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <optional>

namespace diagnostics {

class CrashReporter {
public:
    struct Payload {
        QString channel;  // "distribution" or "local"
        std::optional<QString> appVersion;
        std::optional<QString> appBuild;
        QString os;
        std::optional<QString> exception;
        std::optional<QString> reportName;
        QString crashedAt;  // ISO 8601, UTC, to the second
        QStringList frames;
        QStringList breadcrumbs;
        std::optional<QString> terminatedBy;

        friend bool operator==(const Payload&, const Payload&) = default;

        core::OrderedJson toJson() const;              // optional keys only when set
        static Payload fromJson(const core::Json& j);  // throws core::JsonDecodeError
    };

    // Where an upload goes: the token server's base address and the version it reports.
    struct Server {
        QUrl baseURL;
        QString appVersion;
    };

    static constexpr const char* kProductFolder = "Quillmere";
    static constexpr const char* kFileName = "pending-crash.json";
    static constexpr double kExpirySeconds = 604800;  // seven days
    static constexpr std::int64_t kTimeoutMs = 60000;

    // `base` is the folder that holds the product folder: at run time
    // core::paths::applicationSupportDirectory().
    static QString pendingFilePath(const QString& base);

    // Stores the report, replacing any earlier one. Never fails loudly.
    static void enqueue(const Payload& payload, const QString& base);
    // The pending report; nothing when there is none, it does not read, or it
    // has expired (an expired file is deleted; one that does not read stays).
    static std::optional<Payload> pending(const QString& base, core::Date now);
    static void clear(const QString& base);

    // Uploads the pending report (POST "diagnostics/crash" with the session
    // token). True exactly when the server answered 2xx. One upload runs at a
    // time; a flush that finds one running returns false at once.
    static QCoro::Task<bool> flush(Server server, std::optional<QString> token, QString base,
                                   core::HttpClient& session = core::HttpClient::shared(),
                                   core::Clock& clock = core::Clock::system());

    CrashReporter() = delete;
};

}  // namespace diagnostics
