// The attested runtime against the loopback fake service.
//
// - warm first token: askStreaming with the runtime started and the session
//   and token cached, until the first delta; beside it, a plain HttpClient
//   request to the same route until its first body byte. The difference is
//   what the runtime adds.
// - cold first call: a new runtime, its scripts evaluated, a session verified
//   and one buffered answer.
// - decoding: the decoder and parser over a 10 MB event stream cut at random
//   offsets, beside nlohmann::json::parse of the same payloads.
// - the whole streamed path through the runtime, in bytes of event stream per second.
#include "llm/AttestedChatService.h"
#include "llm/IncrementalUTF8Decoder.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/SSEDeltaParser.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using fakes::FakeLlmServer;
using Reply = FakeLlmServer::ChatReply;

using llmtest::configFor;

llm::ChatCompletionRequest request(bool stream) {
    return llmtest::request(QStringLiteral("What was decided?"), stream);
}

// A coroutine that finishes without suspending and gives the same token each time, so no sign-in
// wait enters the timings.
llm::AttestedJWT::SessionTokenSource signedIn() {
    return []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("session"); };
}

// Runs the event loop until `done` or 30 s.
void spinUntil(const std::function<bool()>& done) { testsupport::waitUntil(done, 30000); }

// Reports the span from just before askStreaming to the first delta through SetIterationTime. The
// rest of each stream is received outside that span.
void warmFirstToken(benchmark::State& state) {
    FakeLlmServer fake;
    fake.chatReplies = {Reply{.text = QStringLiteral("Ship it on Friday."), .charsPerEvent = 4}};
    core::HttpClient client;
    auto runtime = std::make_shared<llm::AttestedRuntime>();
    const llm::AttestedChatService chat(runtime, configFor(fake), signedIn(), client);
    testsupport::runTask(chat.askStreaming(request(true), {}), 30000);  // session and token cached
    for (auto _ : state) {
        bool first = false;
        bool finished = false;
        QElapsedTimer timer;
        qint64 firstNs = 0;
        timer.start();
        // The lambda captures nothing and takes its state as parameters, because the closure
        // object is gone at the end of this statement while the coroutine may still be suspended.
        // The reference parameters point at locals of this iteration, which is why the body waits
        // for `finished` before they go out of scope.
        [](const llm::AttestedChatService& chat, bool& first, bool& finished, qint64& firstNs,
           QElapsedTimer& timer) -> QCoro::Task<> {
            // A named local lives in the coroutine frame until the awaited call is done, so the
            // callback stays valid for every delta.
            const llm::AttestedChatService::DeltaCallback onDelta = [&](const QString&) {
                // The time is taken only while `first` is still false; later deltas leave it
                // alone.
                if (!first) firstNs = timer.nsecsElapsed();
                first = true;
            };
            QCoro::Task<QString> asking = chat.askStreaming(request(true), onDelta);
            co_await std::move(asking);
            finished = true;
        }(chat, first, finished, firstNs, timer);
        spinUntil([&] { return first; });
        // SetIterationTime takes seconds: 2,500,000 ns becomes 0.0025 s and is shown as 2.5 ms.
        state.SetIterationTime(double(firstNs) / 1e9);
        // Lets the coroutine end before its referenced locals do, and keeps the tail of this
        // stream out of the next iteration's measurement.
        spinUntil([&] { return finished; });
    }
}

// The runtime serves only to open a session before the loop; the timed requests go straight
// through the HttpClient.
void plainFirstByte(benchmark::State& state) {
    FakeLlmServer fake;
    fake.chatReplies = {Reply{.text = QStringLiteral("Ship it on Friday."), .charsPerEvent = 4}};
    core::HttpClient client;
    auto runtime = std::make_shared<llm::AttestedRuntime>();
    const llm::AttestedChatService chat(runtime, configFor(fake), signedIn(), client);
    testsupport::runTask(chat.askStreaming(request(true), {}), 30000);  // opens a session to name
    // last() needs a non-empty list, so the call above has to come first.
    const QByteArray session = fake.sessions().last().toUtf8();
    for (auto _ : state) {
        core::HttpRequest r;
        r.method = "POST";
        r.url = fake.endpoint().toString() + QStringLiteral("/v1/chat/completions");
        r.setHeader("X-Attested-Session", session);
        r.body = QByteArray::fromStdString(request(true).encoded());
        bool first = false;
        bool finished = false;
        qint64 firstNs = 0;
        QElapsedTimer timer;
        // Captures this iteration's locals by reference, and the request copied into the coroutine
        // carries the callback along. The wait for `finished` keeps those locals alive as long as
        // data can arrive.
        r.onData = [&](const QByteArray&) {
            if (!first) firstNs = timer.nsecsElapsed();
            first = true;
        };
        // Started only once the request is built, so encoding the JSON body is not part of the
        // time.
        timer.start();
        [](core::HttpClient& client, core::HttpRequest r, bool& finished) -> QCoro::Task<> {
            co_await client.send(std::move(r));
            finished = true;
        }(client, r, finished);
        // Waits for the whole reply, though the time reported below is still that of the first
        // body data.
        spinUntil([&] { return finished; });
        state.SetIterationTime(double(firstNs) / 1e9);
    }
}

// The fake service and the client are shared by all iterations; only the runtime and the chat
// service are new. Both are locals of the loop body, so destroying them is timed too.
void coldFirstCall(benchmark::State& state) {
    FakeLlmServer fake;
    core::HttpClient client;
    for (auto _ : state) {
        auto runtime = std::make_shared<llm::AttestedRuntime>();
        const llm::AttestedChatService chat(runtime, configFor(fake), signedIn(), client);
        benchmark::DoNotOptimize(testsupport::runTask(chat.ask(request(false)), 30000));
    }
}

// The start alone, with no session and no question, so it shows how much of coldFirstCall is spent
// before the service is asked anything.
void coldStart(benchmark::State& state) {
    for (auto _ : state) {
        llm::AttestedRuntime runtime;
        testsupport::runTask(runtime.start(), 30000);
    }
}

// About 10 MB of events, and the same cut into records at random offsets.
struct EventStream {
    QByteArray body;
    // Consecutive slices of `body`; joined in order they give it back exactly.
    QList<QByteArray> records;
    // The JSON of each event without its framing, and without the closing [DONE], which is not
    // JSON.
    std::vector<std::string> payloads;
};

// Built once, on the first call. Both callers fetch it ahead of their timed loop, so building it
// is never measured, and both work on the same data.
const EventStream& eventStream() {
    static const EventStream stream = [] {
        EventStream s;
        // Includes characters that take 2, 3 and 4 bytes in UTF-8. Where a payload carries them
        // unescaped, a random cut can fall inside one.
        const QString words =
            QStringLiteral("The team agreed to ship on Friday \u00e9t\u00e9 \u20ac \U0001F600 and then ");
        int n = 0;
        while (s.body.size() < 10'000'000) {
            // Slides a window of 6 UTF-16 units along the text, 7 further each time. With 52 units
            // the start wraps at 44: 0, 7, up to 42, then 49 becomes 5. The highest start, 43,
            // ends at 49, so a piece is never short.
            const QString piece = words.mid((n++ * 7) % (words.size() - 8), 6);
            const std::string payload = core::json::dumpCompact(
                core::Json{{"id", "chatcmpl-1"},
                           {"object", "chat.completion.chunk"},
                           {"choices", core::Json::array({{{"index", 0}, {"delta", {{"content", piece}}}}})}});
            s.payloads.push_back(payload);
            s.body += "data: " + QByteArray::fromStdString(payload) + "\n\n";
        }
        s.body += "data: [DONE]\n\n";
        // The fixed seed gives the same cuts on every run, which keeps results comparable.
        QRandomGenerator random(7);
        for (qsizetype at = 0; at < s.body.size();) {
            // Between 1 and 8192 bytes. The 1 matters: a length of zero would not advance `at`.
            // The last slice may ask for more than is left; mid() then returns just the remainder.
            const qsizetype length = 1 + random.bounded(8192);
            s.records.append(s.body.mid(at, length));
            at += length;
        }
        return s;
    }();
    return stream;
}

void decodeEventStream(benchmark::State& state) {
    const EventStream& stream = eventStream();
    for (auto _ : state) {
        // A new decoder and parser for each pass, since both carry unfinished input from one
        // record to the next.
        llm::IncrementalUTF8Decoder decoder;
        llm::SSEDeltaParser parser;
        qsizetype deltas = 0;
        // Records must be fed in order, as a character or event cut at the end of one is completed
        // by the next.
        for (const QByteArray& record : stream.records) deltas += parser.consume(decoder.decode(record)).size();
        deltas += parser.finish().size();
        benchmark::DoNotOptimize(deltas);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.body.size());
}

void parsePayloadsWithNlohmann(benchmark::State& state) {
    const EventStream& stream = eventStream();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const std::string& payload : stream.payloads) n += nlohmann::json::parse(payload).size();
        benchmark::DoNotOptimize(n);
    }
    // Counts the bytes of the whole stream, framing included, although only the payloads are
    // parsed. Both benchmarks thus divide by the same size and their rates compare directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.body.size());
}

void streamThroughRuntime(benchmark::State& state) {
    FakeLlmServer fake;
    const Reply reply{.text = QString(400'000, u'a'), .charsPerEvent = 8, .bytesPerChunk = 65536};
    fake.chatReplies = {reply};
    // The size of the encoded event stream, not of the 400,000 characters of text, so the rate is
    // in the same unit as decodeEventStream.
    const qsizetype bytes = FakeLlmServer::eventStream(reply).size();
    core::HttpClient client;
    auto runtime = std::make_shared<llm::AttestedRuntime>();
    const llm::AttestedChatService chat(runtime, configFor(fake), signedIn(), client);
    // One buffered answer before the loop, so the first-call costs stay out of the rate.
    testsupport::runTask(chat.ask(request(false)), 30000);
    for (auto _ : state) {
        const QString text = testsupport::runTask(chat.askStreaming(request(true), {}), 60000);
        // A shortened reply would inflate the rate, so it marks the run as failed instead of
        // reporting a number.
        if (text.size() != reply.text.size()) state.SkipWithError("the reply did not arrive whole");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes);
}

}  // namespace

// UseManualTime makes the library use the values given to SetIterationTime. This and
// plainFirstByte share the same settings, 3 repetitions of 200 iterations, because their results
// are meant to be subtracted.
BENCHMARK(warmFirstToken)->UseManualTime()->Iterations(200)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(plainFirstByte)->UseManualTime()->Iterations(200)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(coldStart)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(coldFirstCall)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeEventStream)->Unit(benchmark::kMillisecond);
BENCHMARK(parsePayloadsWithNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(streamThroughRuntime)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
