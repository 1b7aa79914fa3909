#pragma once
// Building state objects in tests: a temporary product folder, a virtual clock,
// in-memory settings, a store and a journal in the folder, and doubles for the
// capture and the transcriber.
//
//   struct MyTest : ::testing::Test, apptest::AppStateTestBed {};
//   auto state = make(recordingDependencies());
#include "app/AppState.h"
#include "app/NoteStorage.h"
#include "capture/CaptureProvider.h"
#include "core/Clock.h"
#include "core/Settings.h"
#include "meetings/MeetingDetector.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/InMemorySessionStore.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionStore.h"
#include "support/TestSupport.h"
#include "transcription/Transcriber.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace apptest {

using app::AppState;

// A capture that records nothing by itself: a test feeds chunks into its sink
// and reports statuses through its callbacks.
class ScriptedCapture final : public capture::CaptureProvider {
public:
    explicit ScriptedCapture(QString title) : title_(std::move(title)) {}
    QString sourceTitle() const override { return title_; }
    sessions::Session::SourceType sourceType() const override { return sessions::Session::SourceType::externalMeeting; }
    std::optional<QString> boundInputDeviceName() const override { return QStringLiteral("Test Mic"); }
    void start(ChunkSink onChunk) override { sink = std::move(onChunk); }
    void stop() override { ++stops; }
    void setInputDevice(std::optional<quint32>) override {}

    ChunkSink sink;
    int stops = 0;

private:
    QString title_;
};

// Hands every accepted chunk back as one line, from its own thread.
class EchoingTranscriber final : public transcription::Transcriber {
public:
    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override {
        sessions::Session::Segment seg;
        seg.track = chunk.track;
        seg.startMs = static_cast<std::int64_t>(chunk.timestamp * 1000);
        seg.endMs = seg.startMs + 900;
        seg.text = QStringLiteral("line %1").arg(seg.startMs);
        std::thread([seg, onSegment] { onSegment(seg); }).join();
    }
    void finish() override { ++finishes; }
    void waitUntilDrained() override {
        ++drains;
        if (drainHeld) drainHeld->wait();
    }
    std::atomic<int> finishes = 0;
    std::atomic<int> drains = 0;
    // Set before the stop: the drain waits for it, as a decoder behind the speech would.
    std::shared_ptr<std::latch> drainHeld;
};

// A detector that detects nothing by itself; a test sends the end watch's reports.
class ScriptedDetector final : public meetings::MeetingDetector {
public:
    void start(DetectHandler) override {}
    void stop() override {}
    void watchSourceIdle(IdleHandler) override {}
    void watchEnd(DiagnosticHandler diagnostic, std::function<void()> ended, std::function<void()> resumed) override {
        ++arms;
        onDiagnostic = std::move(diagnostic);
        onEnded = std::move(ended);
        onResumed = std::move(resumed);
    }
    void stopWatchingEnd() override { ++endWatchStops; }

    DiagnosticHandler onDiagnostic;
    std::function<void()> onEnded;
    std::function<void()> onResumed;
    int arms = 0;
    int endWatchStops = 0;
};

// A session token for `userId` (e-mail "<userId>@example.com", and `name`
// when given) that is valid for a week from `nowUnix`.
inline QString sessionTokenFor(const QString& userId, double nowUnix, const std::optional<QString>& name = {}) {
    const auto base64Url = [](const QByteArray& bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QString named = name ? QStringLiteral(R"("name":"%1",)").arg(*name) : QString();
    const QByteArray claims = QStringLiteral(R"({"userId":"%1",%3"email":"%1@example.com","exp":%2})")
                                  .arg(userId)
                                  .arg(nowUnix + 7 * 86400, 0, 'f', 0)
                                  .arg(named)
                                  .toUtf8();
    return QString::fromLatin1(base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.' + base64Url(claims) + ".c2ln");
}

// What a test builds its state objects over. Replace `store` (or call
// useDatabase()) before building; the doubles the factories made stay here.
struct AppStateTestBed {
    testsupport::TempDir dir;
    core::InMemorySettings settings;
    core::VirtualClock clock;
    std::shared_ptr<sessions::SessionStore> store = std::make_shared<sessions::InMemorySessionStore>();

    // Made by the factories of recordingDependencies(); the latest of each.
    std::shared_ptr<ScriptedCapture> capture;
    std::vector<std::shared_ptr<EchoingTranscriber>> transcribers;
    std::optional<capture::SystemAudioTapTarget> lastTarget;

    // A SQLite store in the temporary folder.
    void useDatabase() { store = std::make_shared<sessions::SQLiteSessionStore>(dir.path(), clock); }

    // The folder, clock, settings, store, a journal in the folder and a fixed device.
    AppState::Dependencies dependencies(QProcessEnvironment env = {}) {
        AppState::Dependencies d;
        d.store = store;
        d.journal = std::make_shared<sessions::ActiveSessionJournal>(dir.path());
        d.settings = &settings;
        d.clock = &clock;
        d.environment = env;
        d.baseDirectory = dir.path();
        d.deviceIdentifier = [] { return QStringLiteral("DEVICE"); };
        return d;
    }

    // dependencies(), plus the capture and transcriber doubles and no running applications.
    AppState::Dependencies recordingDependencies(QProcessEnvironment env = {}) {
        AppState::Dependencies d = dependencies(std::move(env));
        d.processLister = [] { return std::vector<app::RunningProcess>{}; };
        d.captureFactory = [this](const QString& title, const std::optional<capture::SystemAudioTapTarget>& target,
                                  std::optional<quint32>) {
            lastTarget = target;
            capture = std::make_shared<ScriptedCapture>(title);
            return capture;
        };
        d.transcriberFactory = [this] {
            transcribers.push_back(std::make_shared<EchoingTranscriber>());
            return transcribers.back();
        };
        return d;
    }

    // A state object under the test harness.
    static std::unique_ptr<AppState> build(AppState::Dependencies d) {
        return std::make_unique<AppState>(std::move(d), AppState::Options{true});
    }

    // One 20 ms chunk of a track at `at` seconds into the capture.
    static void feed(const std::shared_ptr<ScriptedCapture>& c, sessions::Session::Track track, double at) {
        capture::AudioChunk chunk;
        chunk.track = track;
        chunk.timestamp = at;
        chunk.pcm = QByteArray(320 * 2, '\x10');
        c->sink(chunk);
    }
    bool journalExists() const { return QFile::exists(sessions::ActiveSessionJournal(dir.path()).fileURL()); }
    QStringList farEndFiles() const {
        return QDir(sessions::SessionStore::applicationFolder(dir.path()) + "/them-audio").entryList(QDir::Files);
    }
    static void settle() { QCoreApplication::processEvents(); }
};

}  // namespace apptest
