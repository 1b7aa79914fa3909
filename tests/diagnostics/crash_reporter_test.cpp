/*
 * Tests how one crash report waits on disk and is uploaded. Enqueue writes a payload as JSON under
 * a base folder, replacing an earlier one; pending reads it back and deletes it when it is too
 * old; flush posts it with a session token and removes it once the server accepts it. Failures
 * leave the file for a later flush. The upload tests share a fixture with a temporary folder and a
 * loopback server, and read the outcome from the shared log store as well.
 */
#include "core/Log.h"
#include "diagnostics/CrashReporter.h"
#include "fakes/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using diagnostics::CrashReporter;
using fakes::FakeHttpServer;
using fakes::FakeResponse;
using testsupport::runTask;
using Payload = CrashReporter::Payload;

namespace {

// The exception is the one field that varies, so tests can tell two queued reports apart.
// terminatedBy stays unset, which the payload test relies on.
Payload samplePayload(const QString& exception = QStringLiteral("EXC_BAD_ACCESS")) {
    Payload p;
    p.channel = QStringLiteral("local");
    p.appVersion = QStringLiteral("1.4.0");
    p.os = QStringLiteral("Linux 6.1.0");
    p.exception = exception;
    p.crashedAt = QStringLiteral("2024-05-01T12:00:00Z");
    p.frames = {QStringLiteral("0 quillmere main + 12")};
    p.breadcrumbs = {QStringLiteral("[auth] signed in"), QStringLiteral("[capture] started")};
    return p;
}

// The store is shared by the whole program, so the result covers one test only because SetUp
// clears it first.
QStringList crashLines() {
    QStringList out;
    for (const auto& e : core::LogStore::shared().entries())
        if (e.area == core::Log::crash().tag()) out.append(e.message);
    return out;
}

// Goes around enqueue to store bytes that a Payload could not produce. It creates the folder
// itself, since enqueue may not have run.
void writeRaw(const QString& base, const QByteArray& bytes) {
    QDir().mkpath(base + QStringLiteral("/Quillmere"));
    QFile f(CrashReporter::pendingFilePath(base));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Expiry goes by the file's modification time, not by crashedAt: the sample's fixed date is long
// past, yet a newly written report is pending. Eight days move the time back by 691200 seconds.
void ageFile(const QString& path, double days) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(qint64(-days * 86400)),
                              QFileDevice::FileModificationTime));
}

struct CrashFlush : ::testing::Test {
    testsupport::TempDir base;
    FakeHttpServer server;
    core::HttpClient http;
    CrashReporter::Server destination;

    void SetUp() override {
        ASSERT_TRUE(server.isListening());
        // The base address ends in /v1 and flush appends /diagnostics/crash, which gives the path
        // the tests route.
        destination = {server.url("/v1"), QStringLiteral("1.4.0")};
        core::LogStore::shared().clear();
    }
    // Runs the upload to its end and returns its result: true for a delivered report, false when
    // nothing was pending, the token was missing, the sending failed or another upload was
    // running.
    bool flush(std::optional<QString> token = QStringLiteral("sess-token")) {
        return runTask(CrashReporter::flush(destination, token, base.path(), http));
    }
    std::optional<Payload> pendingNow() { return CrashReporter::pending(base.path(), core::Date::now()); }
};

TEST(CrashPayload, WritesOptionalKeysOnlyWhenSetAndReadsLeniently) {
    Payload p = samplePayload();
    p.appVersion.reset();
    const core::OrderedJson j = p.toJson();
    EXPECT_FALSE(j.contains("appVersion"));
    EXPECT_FALSE(j.contains("terminatedBy"));
    // The ordered JSON keeps the order in which keys were written, so "channel" comes first; the
    // sorted form would begin with another key.
    EXPECT_EQ(j.begin().key(), "channel");
    EXPECT_EQ(Payload::fromJson(core::json::parse(core::json::dumpCompact(j))), p);

    core::Json extra = core::json::sorted(samplePayload().toJson());
    // A key the reader does not know is ignored, so the payload still equals the sample.
    extra["somethingNew"] = 5;
    EXPECT_EQ(Payload::fromJson(extra), samplePayload());

    // Each round starts from a complete payload and removes one key, so the error can only come
    // from that key.
    for (const char* key : {"channel", "os", "crashedAt", "frames", "breadcrumbs"}) {
        core::Json missing = core::json::sorted(samplePayload().toJson());
        missing.erase(key);
        EXPECT_THROW(Payload::fromJson(missing), core::JsonDecodeError) << key;
    }
}

TEST(CrashPending, QueuesReplacesExpiresAndKeepsUnreadableFiles) {
    testsupport::TempDir base;
    const QString path = CrashReporter::pendingFilePath(base.path());
    EXPECT_EQ(path, base.path() + QStringLiteral("/Quillmere/pending-crash.json"));
    EXPECT_FALSE(CrashReporter::pending(base.path(), core::Date::now()));

    CrashReporter::enqueue(samplePayload(QStringLiteral("first")), base.path());
    // There is one slot: the second report overwrites the first and does not queue behind it.
    CrashReporter::enqueue(samplePayload(QStringLiteral("second")), base.path());
    EXPECT_EQ(CrashReporter::pending(base.path(), core::Date::now()), samplePayload(QStringLiteral("second")));
    // A report can hold log lines, so group and others may not read the file.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    // Six days old: still pending. Eight days: deleted on read.
    ageFile(path, 6);
    EXPECT_TRUE(CrashReporter::pending(base.path(), core::Date::now()));
    ageFile(path, 8);
    EXPECT_FALSE(CrashReporter::pending(base.path(), core::Date::now()));
    EXPECT_FALSE(QFile::exists(path));

    // A file without "channel" does not read and is left alone.
    core::Json broken = core::json::sorted(samplePayload().toJson());
    broken.erase("channel");
    writeRaw(base.path(), QByteArray::fromStdString(broken.dump()));
    EXPECT_FALSE(CrashReporter::pending(base.path(), core::Date::now()));
    EXPECT_TRUE(QFile::exists(path));

    // Clear removes even a file that pending could not read and had left in place.
    CrashReporter::clear(base.path());
    EXPECT_FALSE(QFile::exists(path));
    CrashReporter::clear(base.path());  // nothing there: still fine
}

TEST_F(CrashFlush, DeliveredReportIsDeleted) {
    server.route("POST", "/v1/diagnostics/crash", FakeResponse::empty(204));
    CrashReporter::enqueue(samplePayload(), base.path());
    EXPECT_TRUE(flush());
    EXPECT_FALSE(pendingNow());
    EXPECT_EQ(crashLines(), QStringList{QStringLiteral("crash report delivered")});

    const auto sent = server.requests("POST", "/v1/diagnostics/crash");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer sess-token");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("x-app-version"), "1.4.0");
    EXPECT_EQ(Payload::fromJson(core::json::parse(sent[0].body)), samplePayload());

    // Nothing pending: nothing sent.
    EXPECT_FALSE(flush());
    // The total is still the one request from the first flush, so the second never reached the
    // server.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CrashFlush, ServerFailureKeepsTheReportForTheNextFlush) {
    // The first request gets the 500 and the second the 200, so the same stored report is sent
    // twice before it is removed.
    server.routeSequence("POST", "/v1/diagnostics/crash", {FakeResponse::text(500, "oops"), FakeResponse::empty(200)});
    CrashReporter::enqueue(samplePayload(), base.path());
    EXPECT_FALSE(flush());
    EXPECT_EQ(pendingNow(), samplePayload());
    EXPECT_EQ(crashLines(), QStringList{QString::fromUtf8("crash report not delivered (HTTP 500) — will retry")});

    EXPECT_TRUE(flush());
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(pendingNow());
}

TEST_F(CrashFlush, TransportFailureKeepsTheReport) {
    server.route("POST", "/v1/diagnostics/crash", FakeResponse::cut());
    CrashReporter::enqueue(samplePayload(), base.path());
    EXPECT_FALSE(flush());
    EXPECT_EQ(pendingNow(), samplePayload());
    const QStringList lines = crashLines();
    ASSERT_EQ(lines.size(), 1);
    // The text between the brackets comes from the transport error and can vary, so only the fixed
    // start and end are compared.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("crash report could not be sent (")));
    EXPECT_TRUE(lines[0].endsWith(QString::fromUtf8(") — will retry")));
}

TEST_F(CrashFlush, WithoutTokenNothingIsSentButExpiryStillApplies) {
    server.route("POST", "/v1/diagnostics/crash", FakeResponse::empty(204));
    CrashReporter::enqueue(samplePayload(), base.path());
    // Without a token flush returns false before any request, and it logs nothing, since nothing
    // has failed.
    EXPECT_FALSE(flush(std::nullopt));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(pendingNow(), samplePayload());
    EXPECT_TRUE(crashLines().isEmpty());

    ageFile(CrashReporter::pendingFilePath(base.path()), 8);
    // The age is checked even though nothing can be sent; otherwise a signed-out user would keep
    // an old report for good.
    EXPECT_FALSE(flush(std::nullopt));
    EXPECT_FALSE(QFile::exists(CrashReporter::pendingFilePath(base.path())));
}

TEST_F(CrashFlush, OneUploadAtATime) {
    // The delay holds the first upload open long enough for the second flush to meet it.
    server.route("POST", "/v1/diagnostics/crash", FakeResponse::empty(204).withDelay(100));
    CrashReporter::enqueue(samplePayload(), base.path());
    std::optional<bool> first;
    // The coroutine gets its data as parameters because the lambda is a temporary that is gone
    // after this statement, and captures would go with it. The fixture and first outlive the wait
    // below.
    [](CrashFlush& t, std::optional<bool>& out) -> QCoro::Task<> {
        out = co_await CrashReporter::flush(t.destination, QStringLiteral("sess-token"), t.base.path(), t.http);
    }(*this, first);
    // Once the request has reached the server, the first upload is surely in flight and the next
    // flush has to be refused.
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(flush());  // refused at once while the first is in flight
    ASSERT_TRUE(testsupport::waitUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(CrashFlush, ReportQueuedDuringUploadSurvivesIt) {
    const QString basePath = base.path();
    // The newer report is queued after the older one was sent but before its answer arrives. Flush
    // may then remove only the report it sent; deleting whatever lies in the file would lose the
    // newer one.
    server.route("POST", "/v1/diagnostics/crash", [basePath](const fakes::RecordedRequest&) {
        CrashReporter::enqueue(samplePayload(QStringLiteral("newer")), basePath);
        return FakeResponse::empty(204);
    });
    CrashReporter::enqueue(samplePayload(QStringLiteral("older")), base.path());
    EXPECT_TRUE(flush());
    EXPECT_EQ(pendingNow(), samplePayload(QStringLiteral("newer")));
}

}  // namespace
