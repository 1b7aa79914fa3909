/*
 * Stores one crash report as a JSON file and posts it to the server. enqueue() writes a Payload to
 * the pending file, pending() reads it back and applies the age limit, and flush() uploads what
 * pending() returns, then calls clear() on success. The file is the only state kept between runs,
 * so a failed upload needs no bookkeeping: the report simply stays on disk. Within a process, an
 * atomic flag keeps uploads from overlapping.
 */
#include "diagnostics/CrashReporter.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace diagnostics {

using namespace core::json;

// ---- Payload -------------------------------------------------------------------

namespace {

// An unset value leaves the key out altogether instead of writing null; an empty string that is
// set is still written.
void putOptional(core::OrderedJson& j, const char* key, const std::optional<QString>& value) {
    if (value) j[key] = *value;
}

// The list is dereferenced without a null check, so this relies on array() not returning null when
// its last argument is true.
QStringList stringArray(const core::Json& j, const char* key) {
    const core::Json* values = array(j, key, true);
    QStringList out;
    for (const core::Json& v : *values) out.append(as<QString>(v, key));
    return out;
}

core::OrderedJson toArray(const QStringList& values) {
    core::OrderedJson out = core::OrderedJson::array();
    for (const QString& v : values) out.push_back(v);
    return out;
}

}  // namespace

// Must stay in step with fromJson(): a key added to one side only is lost on the round trip
// through the pending file. Empty lists are still written, as empty arrays.
core::OrderedJson CrashReporter::Payload::toJson() const {
    core::OrderedJson j = core::OrderedJson::object();
    j["channel"] = channel;
    putOptional(j, "appVersion", appVersion);
    putOptional(j, "appBuild", appBuild);
    j["os"] = os;
    putOptional(j, "exception", exception);
    putOptional(j, "reportName", reportName);
    j["crashedAt"] = crashedAt;
    j["frames"] = toArray(frames);
    j["breadcrumbs"] = toArray(breadcrumbs);
    putOptional(j, "terminatedBy", terminatedBy);
    return j;
}

CrashReporter::Payload CrashReporter::Payload::fromJson(const core::Json& j) {
    Payload p;
    p.channel = required<QString>(j, "channel");
    p.appVersion = optional<QString>(j, "appVersion");
    p.appBuild = optional<QString>(j, "appBuild");
    p.os = required<QString>(j, "os");
    p.exception = optional<QString>(j, "exception");
    p.reportName = optional<QString>(j, "reportName");
    p.crashedAt = required<QString>(j, "crashedAt");
    p.frames = stringArray(j, "frames");
    p.breadcrumbs = stringArray(j, "breadcrumbs");
    p.terminatedBy = optional<QString>(j, "terminatedBy");
    return p;
}

// ---- the pending file ------------------------------------------------------------

QString CrashReporter::pendingFilePath(const QString& base) {
    return QDir(base).filePath(QString::fromLatin1(kProductFolder) + QLatin1Char('/') + QString::fromLatin1(kFileName));
}

void CrashReporter::enqueue(const Payload& payload, const QString& base) {
    const QByteArray bytes = QByteArray::fromStdString(dumpCompact(payload.toJson()));
    core::writeFileAtomically(pendingFilePath(base), bytes);  // creates the product folder too
}

// Reading can delete: an expired report is removed here, so even a flush without a token cleans it
// up.
std::optional<CrashReporter::Payload> CrashReporter::pending(const QString& base, core::Date now) {
    const QString path = pendingFilePath(base);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();

    std::optional<Payload> payload;
    try {
        payload = Payload::fromJson(parse(bytes));
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;  // left in place until a new report replaces it
    }

    // Age counts from when the file was last written, not from crashedAt, so a report found late
    // still gets its full time. Without a valid file date it is returned unexpired.
    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    if (!modified.isValid()) return payload;
    // The limit itself still passes: an age of 604800 seconds is kept, 604801 is dropped.
    if (now.secondsSince(core::Date::fromQDateTime(modified)) > kExpirySeconds) {
        clear(base);
        return std::nullopt;
    }
    return payload;
}

void CrashReporter::clear(const QString& base) { QFile::remove(pendingFilePath(base)); }

// ---- upload ----------------------------------------------------------------------------

namespace {

// Lets one upload run at a time. Flushes run on the main thread; the atomic
// keeps the test-and-set sound from anywhere.
std::atomic<bool> running{false};

}  // namespace

// Outside the anonymous namespace: the coroutine below keeps one in its frame.
struct CrashUploadGatePass {
    // Releases the gate on every way out of flush(), including an exception.
    ~CrashUploadGatePass() { running.store(false); }
};

// The first three arguments are held by value in the coroutine frame, but session and clock are
// references and must outlive the upload.
QCoro::Task<bool> CrashReporter::flush(Server server, std::optional<QString> token, QString base,
                                       core::HttpClient& session, core::Clock& clock) {
    if (running.exchange(true)) co_return false;
    // Created only after the gate was won; before the check above, a refused flush would open the
    // gate for the upload still running.
    CrashUploadGatePass pass;

    const std::optional<Payload> payload = pending(base, clock.now());
    if (!payload) co_return false;
    if (!token || token->isEmpty()) co_return false;

    core::HttpRequest request;
    request.method = "POST";
    request.url = core::http::appendingPath(server.baseURL, QStringLiteral("diagnostics/crash"));
    request.timeoutMs = kTimeoutMs;
    request.setBearerToken(*token, server.baseURL);
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-App-Version", server.appVersion.toUtf8());
    request.body = QByteArray::fromStdString(dumpCompact(payload->toJson()));

    // enqueue() may replace the file while this is suspended, so the copy in payload is compared
    // with the file again before anything is deleted.
    const core::HttpResult result = co_await session.send(std::move(request));
    if (const core::TransportError* error = result.error()) {
        core::Log::crash().emit(QStringLiteral("crash report could not be sent (") + error->description() +
                                QStringLiteral(") \u2014 will retry"));
        co_return false;
    }
    const core::HttpResponse& response = *result.response();
    if (response.isSuccess()) {
        // A report queued while this one was on its way stays for the next flush.
        if (pending(base, clock.now()) == payload) clear(base);
        core::Log::crash().emit(QStringLiteral("crash report delivered"));
        co_return true;
    }
    core::Log::crash().emit(
        QStringLiteral("crash report not delivered (HTTP %1) \u2014 will retry").arg(response.status));
    co_return false;
}

}  // namespace diagnostics
