#pragma once
// What the sync benchmarks share: CPU clocks of the process and of the
// runtime's thread, the loopback server on a thread of its own, a task run
// without the tests' polling, medians, and a recorded hour's session JSON.
#include "core/Json.h"
#include "fakes/FakeSyncServer.h"
#include "sessions/Session.h"
#include "sync/SyncRuntime.h"

#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <QCoroTask>

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

namespace syncbench {

// CPU time of the whole process (both threads), in milliseconds.
inline double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Minor page faults of the whole process so far.
inline double processMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

// The CPU clock of the runtime's own thread.
inline clockid_t runtimeThreadClock(syncing::SyncRuntime& runtime) {
    auto* probe = new QObject;
    probe->moveToThread(runtime.thread());
    pthread_t thread{};
    QMetaObject::invokeMethod(
        probe, [&thread] { thread = pthread_self(); }, Qt::BlockingQueuedConnection);
    probe->deleteLater();
    clockid_t clock{};
    pthread_getcpuclockid(thread, &clock);
    return clock;
}

inline double cpuMsOf(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The loopback sync server answering on a thread of its own, so that the
// main thread's stalls and the app's CPU figures leave out what a real server
// spends elsewhere.
class SyncServerThread {
public:
    SyncServerThread() {
        thread_.start();
        home_.moveToThread(&thread_);
        on([this] {
            server_ = std::make_unique<fakes::FakeSyncServer>();
            pthread_getcpuclockid(pthread_self(), &clock_);
        });
        base_ = server_->baseUrl();
    }
    ~SyncServerThread() {
        on([this] { server_.reset(); });
        thread_.quit();
        thread_.wait();
    }
    SyncServerThread(const SyncServerThread&) = delete;
    SyncServerThread& operator=(const SyncServerThread&) = delete;

    // Runs `work` on the server's thread and waits for it; the server's
    // thread sees all the caller wrote before.
    void on(const std::function<void()>& work) {
        QMetaObject::invokeMethod(&home_, work, Qt::BlockingQueuedConnection);
    }
    fakes::FakeSyncServer& server() { return *server_; }
    QUrl baseUrl() const { return base_; }
    // CPU time the server's thread has spent, in milliseconds.
    double cpuMs() const { return cpuMsOf(clock_); }

private:
    QThread thread_;
    QObject home_;
    std::unique_ptr<fakes::FakeSyncServer> server_;
    QUrl base_;
    clockid_t clock_{};
};

// Runs a task to its end in an event loop that wakes as soon as the answer is
// posted (the tests' runTask polls, which would add its pauses to the figures).
template <class T>
T finish(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, bool& done,
       QEventLoop& loop) -> QCoro::Task<> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }(std::move(task), value, error, done, loop);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A recorded hour as the session's JSON: 900 segments of 14 words, each word
// with its timing (about 629 KB).
inline QString recordedHour() {
    QRandomGenerator random(7);
    const QStringList words{QStringLiteral("we"),       QStringLiteral("should"),   QStringLiteral("ship"),
                            QStringLiteral("the"),      QStringLiteral("release"),  QStringLiteral("on"),
                            QStringLiteral("friday"),   QStringLiteral("after"),    QStringLiteral("review"),
                            QStringLiteral("customer"), QStringLiteral("feedback"), QStringLiteral("roadmap")};
    core::Json segments = core::Json::array();
    std::int64_t ms = 0;
    for (int s = 0; s < 900; ++s) {
        core::Json timings = core::Json::array();
        QStringList text;
        for (int w = 0; w < 14; ++w) {
            const QString word = words[int(random.bounded(words.size()))];
            text.push_back(word);
            timings.push_back({{"w", word.toStdString()}, {"s", ms}, {"e", ms + 120}});
            ms += 130;
        }
        segments.push_back({{"speaker", "Speaker " + std::to_string(s % 3 + 1)},
                            {"speakerId", s % 3},
                            {"text", text.join(u' ').toStdString()},
                            {"startMs", ms - 1820},
                            {"endMs", ms},
                            {"words", timings}});
    }
    return core::toQString(core::Json{{"id", "8F14E45F-CEEA-467F-A0E6-6D1B5A3C2E11"}, {"segments", segments}}.dump());
}

// A recorded hour as a note: 900 lines of 14 timed words on the far end's
// track (about 629 KB as a sync payload), created at `createdAt`.
inline sessions::Session hourSession(const QString& id, core::Date createdAt, int seed) {
    QRandomGenerator random{quint32(seed)};
    const QStringList words{QStringLiteral("we"),       QStringLiteral("should"),   QStringLiteral("ship"),
                            QStringLiteral("the"),      QStringLiteral("release"),  QStringLiteral("on"),
                            QStringLiteral("friday"),   QStringLiteral("after"),    QStringLiteral("review"),
                            QStringLiteral("customer"), QStringLiteral("feedback"), QStringLiteral("roadmap")};
    sessions::Session s;
    s.id = id;
    s.title = QStringLiteral("Planning ") + id;
    s.createdAt = createdAt;
    s.editedAt = createdAt.addingSeconds(3600);
    s.endedAt = createdAt.addingSeconds(3600);
    s.tracks = {sessions::Session::Track::you, sessions::Session::Track::them};
    std::vector<sessions::Session::Segment> lines;
    std::int64_t ms = 0;
    for (int i = 0; i < 900; ++i) {
        sessions::Session::Segment line;
        line.speaker = QStringLiteral("Speaker %1").arg(i % 3 + 1);
        line.speakerId = i % 3;
        line.track = sessions::Session::Track::them;
        line.startMs = ms;
        QStringList text;
        line.words.emplace();
        for (int w = 0; w < 14; ++w) {
            const QString word = words[int(random.bounded(words.size()))];
            text.push_back(word);
            line.words->push_back({word, ms, ms + 120});
            ms += 130;
        }
        line.endMs = ms;
        line.text = text.join(u' ');
        lines.push_back(std::move(line));
    }
    s.segments = std::move(lines);
    return s;
}

}  // namespace syncbench
