/*
 * Runs a MuseTranscriber against a fake relay inside the test process. make() points the
 * transcriber at the relay and the shared clock and hooks its callbacks up to the fixture's lists;
 * feed() hands it audio, say() plays the server's side, and drain() waits for the end. Callbacks
 * and readers share one mutex, so results may arrive on another thread while the test looks at
 * them. Call say() or sync() before checking the outcome of a relay event, because they return
 * only once it has been handled.
 */
#pragma once
// The cloud transcriber against the loopback relay: a virtual clock the
// transcriber's queue may read while the test moves it, deterministic audio
// cut into capture chunks, a recording fallback engine, and a fixture that
// collects every callback.
#include "transcription/MuseTranscriber.h"

#include "fakes/FakeMuseRelay.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <future>
#include <mutex>
#include <optional>

namespace museharness {

using Track = sessions::Session::Track;
using Segment = sessions::Session::Segment;

class LockedClock final : public core::Clock {
public:
    core::Date now() const override {
        std::lock_guard lock(mutex_);
        return inner_.now();
    }
    std::int64_t monotonicMs() const override {
        std::lock_guard lock(mutex_);
        return inner_.monotonicMs();
    }
    TimerId schedule(std::int64_t delayMs, QObject* context, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        return inner_.schedule(delayMs, context, std::move(fn));
    }
    void cancel(TimerId id) override {
        std::lock_guard lock(mutex_);
        inner_.cancel(id);
    }
    void advance(std::int64_t ms) {
        // The lock is held for the whole advance, so code run from inside it on this thread must
        // not call back into this clock; the mutex is not recursive.
        std::lock_guard lock(mutex_);
        inner_.advance(ms);
    }

private:
    mutable std::mutex mutex_;
    core::VirtualClock inner_;
};

// Deterministic audio: no two neighbouring frames alike.
inline QByteArray pcm(qsizetype bytes, int seed) {
    QByteArray out(bytes, '\0');
    // The i * 7 part repeats every 256 bytes, so i / 2560 adds one for each block of 2,560 bytes
    // to keep neighbouring blocks different. With seed 1, byte 0 is 13 and byte 2560 is 14.
    for (qsizetype i = 0; i < bytes; ++i) out[i] = char((i * 7 + seed * 13 + i / 2560) % 256);
    return out;
}

// Cuts audio into chunks of the given sizes (cycled), time-stamped from `start`
// as one continuous stretch.
inline std::vector<capture::AudioChunk> chunked(Track track, const QByteArray& audio, double start,
                                                std::vector<qsizetype> sizes = {3200, 1600, 4160, 2880}) {
    std::vector<capture::AudioChunk> out;
    qsizetype at = 0;
    for (std::size_t i = 0; at < audio.size(); ++i) {
        // The last chunk takes only what is left. With the default sizes, 5,000 bytes become
        // chunks of 3200, 1600 and 200 bytes, stamped start, start + 0.1 and start + 0.15. The
        // list of sizes must not be empty and its values must be positive, or the loop could not
        // move on.
        const qsizetype n = std::min(sizes[i % sizes.size()], audio.size() - at);
        out.push_back(capture::AudioChunk{track, audio.mid(at, n), start + double(at) / 32000.0});
        at += n;
    }
    return out;
}

// 32,000 bytes a second: the audio between two session times.
inline QByteArray slice(const QByteArray& audio, double from, double to) {
    // Rounding to whole samples before doubling keeps the cut on an even byte, so no 16-bit sample
    // is split. From 0.1 to 0.25 gives offset 3200 and length 4800.
    return audio.mid(qsizetype(std::llround(from * 16000)) * 2, qsizetype(std::llround((to - from) * 16000)) * 2);
}

inline QString event(const char* json) { return QString::fromUtf8(json); }

// The events of one labelled turn, in stream milliseconds.
inline QStringList turn(int id, const QString& label, std::int64_t startMs, std::int64_t endMs, const QString& text) {
    // The speaker event shares the start time and speechComplete shares the end time. Label and
    // text go into the JSON unescaped, so neither may hold a quote, a backslash or a percent sign
    // followed by a digit, which a later arg() would replace.
    return {
        QStringLiteral(R"({"type":"speechStart","turnId":%1,"audioProcessedMs":%2})").arg(id).arg(startMs),
        QStringLiteral(R"({"type":"speaker","label":"%1","audioProcessedMs":%2})").arg(label).arg(startMs),
        QStringLiteral(R"({"type":"speechEnd","turnId":%1,"audioProcessedMs":%2})").arg(id).arg(endMs),
        QStringLiteral(R"({"type":"speechComplete","turnId":%1,"transcript":"%2","audioProcessedMs":%3})")
            .arg(id)
            .arg(text)
            .arg(endMs),
    };
}

inline QString progress(std::int64_t ms) {
    return QStringLiteral(R"({"type":"audioProgress","audioProcessedMs":%1})").arg(ms);
}

// A fallback engine that records what it is given and passes it on to a real
// engine when there is one.
class RecordingTranscriber final : public transcription::Transcriber {
public:
    explicit RecordingTranscriber(std::shared_ptr<transcription::Transcriber> inner = nullptr)
        : inner_(std::move(inner)) {}

    void accept(const capture::AudioChunk& chunk, SegmentCallback onSegment) override {
        {
            std::lock_guard lock(mutex_);
            chunks_.push_back(chunk);
        }
        // Called outside the lock, so a segment callback that runs at once may read chunks().
        // Without an inner engine the chunk is only recorded and onSegment is never called.
        if (inner_) inner_->accept(chunk, std::move(onSegment));
    }
    void finish() override {
        if (inner_) inner_->finish();
    }
    void waitUntilDrained() override {
        if (inner_) inner_->waitUntilDrained();
    }

    std::vector<capture::AudioChunk> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    QByteArray bytes() const {
        QByteArray out;
        // chunks() locks and returns a copy; taking mutex_ here as well would deadlock.
        for (const auto& c : chunks()) out += c.pcm;
        return out;
    }

private:
    std::shared_ptr<transcription::Transcriber> inner_;
    mutable std::mutex mutex_;
    std::vector<capture::AudioChunk> chunks_;
};

class MuseHarness : public ::testing::Test {
protected:
    using MuseTranscriber = transcription::MuseTranscriber;

    std::unique_ptr<MuseTranscriber> make(MuseTranscriber::Options options = {},
                                          std::unique_ptr<transcription::Transcriber> fallback = nullptr) {
        const auto endpoint = transcription::MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
        EXPECT_TRUE(endpoint.has_value());
        // Replaces whatever endpoint the caller put into options, so a test can vary the other
        // options but always talks to the fake relay.
        options.endpoint = *endpoint;
        auto t = std::make_unique<MuseTranscriber>(options, std::move(fallback), clock);
        // This and the callbacks below capture the fixture, and the transcriber also uses its
        // clock, so the returned object must not outlive the harness.
        t->onStats = [this](const transcription::SttStats& s) {
            std::lock_guard lock(mutex);
            stats.push_back(s);
        };
        t->onDiagnostic = [this](const QString& d) {
            std::lock_guard lock(mutex);
            diagnostics.append(d);
        };
        t->onHypothesis = [this](Track track, const QString& text) {
            std::lock_guard lock(mutex);
            hypotheses.push_back({track, text});
        };
        t->onStreamOpen = [this] {
            std::lock_guard lock(mutex);
            ++streamOpens;
        };
        t->onFallback = [this](Track track) {
            std::lock_guard lock(mutex);
            fallbacks.push_back(track);
        };
        return t;
    }

    transcription::Transcriber::SegmentCallback collector() {
        // Each call makes a new callback, but they all append to the same list, so segments of
        // both tracks are mixed in order of arrival; delivered() separates them.
        return [this](const Segment& s) {
            std::lock_guard lock(mutex);
            segments.push_back(s);
        };
    }

    void feed(MuseTranscriber& t, const std::vector<capture::AudioChunk>& chunks) {
        for (const auto& c : chunks) t.accept(c, collector());
    }

    // Drains on another thread while this one keeps serving the relay.
    double drain(MuseTranscriber& t) {
        QElapsedTimer timer;
        timer.start();
        // waitUntilDrained() blocks its thread, so it runs on another one while this thread polls.
        // If the 20 seconds run out, the expectation fails, but the destructor of the future still
        // waits for the call to return, so t is not in use after drain().
        auto done = std::async(std::launch::async, [&t] { t.waitUntilDrained(); });
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return double(timer.elapsed()) / 1000.0;
    }

    // Sends the texts on the relay's connection `index`, then waits until the
    // transcriber has handled them and every chunk accepted before.
    void say(int index, const QStringList& texts) {
        for (const QString& text : texts) relay.sendTo(index, text);
        // The marker is not JSON, so the transcriber reports it as an unreadable frame. Frames on
        // one connection keep their order, so that log line shows that the texts before it were
        // handled. The counter gives each call its own marker, so an older line cannot end the
        // wait early.
        const QString marker = QStringLiteral("sync-%1").arg(++syncs);
        relay.sendTo(index, marker);
        // A failed assertion leaves only say(), not the test that called it.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return log.countContaining("STT", "unreadable frame " + marker) > 0;
        })) << marker.toStdString();
    }
    void sync(int index) { say(index, {}); }

    bool saw(const QString& diagnostic) {
        std::lock_guard lock(mutex);
        // Matches a whole diagnostic, while countContaining() also accepts part of one.
        return diagnostics.contains(diagnostic);
    }
    bool waitFor(const QString& diagnostic) {
        // saw() takes the lock anew on each poll, which leaves the callbacks room to add
        // diagnostics in between.
        return testsupport::waitUntil([&] { return saw(diagnostic); });
    }
    int countContaining(const QString& text) {
        std::lock_guard lock(mutex);
        return int(diagnostics.filter(text).size());
    }

    template <class T>
    T locked(const T& value) {
        // The argument is a reference and is copied only once the lock is held. Pass the fixture's
        // own fields, such as stats or streamOpens, and do not hold the mutex already.
        std::lock_guard lock(mutex);
        return value;
    }
    std::vector<Segment> delivered(Track track) {
        std::lock_guard lock(mutex);
        std::vector<Segment> out;
        for (const auto& s : segments)
            if (s.track == track) out.push_back(s);
        return out;
    }
    transcription::SttStats lastStats() {
        std::lock_guard lock(mutex);
        // Before the first report this gives default statistics, so a test that must tell the two
        // apart should look at stats itself.
        return stats.empty() ? transcription::SttStats() : stats.back();
    }

    // Declared first, so it is built before the relay and the clock and destroyed after them.
    testsupport::LogLines log;
    fakes::FakeMuseRelay relay;
    LockedClock clock;
    // Guards the collected values below. syncs is left out because only say() touches it.
    std::mutex mutex;
    std::vector<transcription::SttStats> stats;
    QStringList diagnostics;
    std::vector<std::pair<Track, QString>> hypotheses;
    std::vector<Segment> segments;
    std::vector<Track> fallbacks;
    int streamOpens = 0;
    int syncs = 0;
};

// A copy, so that it may outlive the list it came from (often a temporary from delivered()).
inline std::optional<Segment> withText(const std::vector<Segment>& segments, const QString& text) {
    for (const auto& s : segments)
        if (s.text == text) return s;
    return std::nullopt;
}

}  // namespace museharness
