/*
 * Stands in for a real model without recognising anything. openStream() counts the call, waits
 * while openings are held, then returns a stream that keeps the caller's two callbacks; the test
 * fetches that stream through opened() and calls onResult and onEnd itself. The model and each
 * stream have a mutex of their own, so audio can arrive on one thread while the test reads counts
 * on another. Set available and finishHook before the opening that should see them.
 */
#pragma once
// A scripted speech model for the transcriber's tests: stream openings can be
// held back, every append is recorded, and results and ends are delivered by
// the test.
#include "transcription/SpeechModel.h"

#include <condition_variable>
#include <mutex>

namespace sttfake {

using namespace transcription;

class FakeStream final : public SpeechStream {
public:
    FakeStream(SpeechModel::ResultCallback r, SpeechModel::EndCallback e)
        : onResult(std::move(r)),
          onEnd(std::move(e)) {}

    void append(std::vector<float> samples) override {
        std::lock_guard lock(mutex);
        appends.push_back(std::move(samples));
    }
    void finish() override {
        {
            std::lock_guard lock(mutex);
            ++finishCalls;
        }
        // Runs after the lock is dropped, so the hook may call finishes() or sampleCount() on this
        // stream; the mutex is not recursive.
        if (onFinish) onFinish(*this);
    }

    std::size_t appendCount() const {
        std::lock_guard lock(mutex);
        return appends.size();
    }
    std::size_t sampleCount() const {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& a : appends) n += a.size();
        return n;
    }
    std::vector<float> firstAppend() const {
        std::lock_guard lock(mutex);
        return appends.empty() ? std::vector<float>{} : appends.front();
    }
    int finishes() const {
        std::lock_guard lock(mutex);
        return finishCalls;
    }

    const SpeechModel::ResultCallback onResult;
    const SpeechModel::EndCallback onEnd;
    std::function<void(FakeStream&)> onFinish;  // set before finish() can run

private:
    mutable std::mutex mutex;
    std::vector<std::vector<float>> appends;
    int finishCalls = 0;
};

class FakeModel final : public SpeechModel {
public:
    std::shared_ptr<SpeechStream> openStream(ResultCallback onResult, EndCallback onEnd) override {
        std::unique_lock lock(mutex);
        ++openCalls;
        // Notifying before the wait lets waitForOpenCalls() see an opening that is still held. The
        // wait below then gives up the mutex, without which release() could not get in.
        changed.notify_all();
        changed.wait(lock, [&] { return !held; });
        // Checked after the wait, so a held opening can still be refused. A refused opening counts
        // in openCalls but adds no stream.
        if (!available) return nullptr;
        auto s = std::make_shared<FakeStream>(std::move(onResult), std::move(onEnd));
        if (finishHook) s->onFinish = finishHook;
        streams.push_back(s);
        return s;
    }
    void prewarm() override {
        std::lock_guard lock(mutex);
        ++prewarms;
    }

    void hold() {
        std::lock_guard lock(mutex);
        held = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Waits until `n` openings have started (held ones included).
    bool waitForOpenCalls(int n) {
        std::unique_lock lock(mutex);
        // False means that 20 seconds passed with fewer than n openings.
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return openCalls >= n; });
    }
    std::vector<std::shared_ptr<FakeStream>> opened() {
        std::lock_guard lock(mutex);
        return streams;
    }
    int openCount() {
        std::lock_guard lock(mutex);
        return openCalls;
    }
    int prewarmCount() {
        std::lock_guard lock(mutex);
        return prewarms;
    }

    bool available = true;
    std::function<void(FakeStream&)> finishHook;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int openCalls = 0;
    int prewarms = 0;
    std::vector<std::shared_ptr<FakeStream>> streams;
};

}  // namespace sttfake
