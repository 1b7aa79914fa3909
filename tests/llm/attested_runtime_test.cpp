// The runtime's life and its driver calls, with test-only script sets.
#include "llm/RuntimeTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using llm::AttestedRuntime;
using llmtest::failureOf;
using llmtest::ScriptSet;
using testsupport::runTask;

namespace {

// The least a core script must offer: start() fails if AttestedCore has no openAttestedSession, as
// the noCore case below shows.
const QString kCore = QStringLiteral("var AttestedCore = { openAttestedSession: function () {} };\n");

// Drivers that answer from the configuration text: "plain", "nothing", "throw",
// "both", "reject-message", "reject-text", "reject-empty", or anything else
// resolved through a promise. Each evaluation of the script counts in `loads`.
const QString kSession = QStringLiteral(R"JS(
var loads = (typeof loads === 'number' ? loads : 0) + 1;
var open = [];
function __qlmAttestedChat(command) {
    if (command === 'plain') return 42;
    if (command === 'nothing') return undefined;
    if (command === 'throw') throw new Error('driver broke');
    if (command === 'loads') return Promise.resolve(String(loads));
    if (command === 'both') return { then: function (ok, fail) { ok('first'); fail(new Error('second')); } };
    if (command === 'reject-message') return Promise.reject(new Error('attestation failed: nonce mismatch'));
    if (command === 'reject-text') return Promise.reject('plain words');
    if (command === 'reject-empty') return new Promise(function (ok, fail) { fail(); });
    return Promise.resolve('echo ' + command);
}
function __qlmAttestedChatStream(command, runId) {
    if (command === 'pair') {
        return new Promise(function (resolve) {
            open.push({ runId: runId, resolve: resolve });
            if (open.length < 2) return;
            for (var i = 0; i < 3; i++) open.forEach(function (o) { __qlmEmitRecord(o.runId, btoaRun(o.runId, i)); });
            open.forEach(function (o) { o.resolve(''); });
            open = [];
        });
    }
    if (runId > 1) __qlmEmitRecord(runId - 1, 'c3RhbGU=');  // an earlier run's: dropped
    __qlmEmitRecord(runId, 'b25l');      // "one"
    __qlmEmitRecord(runId, '!!bad!!');   // not base64: ignored
    __qlmEmitRecord(runId, 'dHdv');      // "two"
    return Promise.resolve('ignored');
}
function btoaRun(runId, i) { return ['cjEtMA==', 'cjEtMQ==', 'cjEtMg==', 'cjItMA==', 'cjItMQ==', 'cjItMg=='][(runId % 2 ? 0 : 3) + i]; }
)JS");

std::unique_ptr<AttestedRuntime> started(const ScriptSet& scripts) {
    auto runtime = std::make_unique<AttestedRuntime>(scripts.options());
    runTask(runtime->start());
    return runtime;
}

// The sink shares ownership of the list, so a record delivered late would still find it alive.
// Only what the sink received is returned; the text the driver's promise resolves with is left
// out.
QList<QByteArray> recordsOf(AttestedRuntime& runtime, const QString& command) {
    auto records = std::make_shared<QList<QByteArray>>();
    runTask(runtime.attestedChatStream(command, [records](const QByteArray& r) { records->append(r); }));
    return *records;
}

}  // namespace

TEST(AttestedRuntime, StartsOncePerRuntimeOnItsOwnThread) {
    ScriptSet scripts(QString(), kCore, kSession);
    AttestedRuntime first(scripts.options());
    // The thread is named and running as soon as the runtime is constructed, before start() is
    // called.
    EXPECT_EQ(first.thread()->objectName(), QStringLiteral("ai.quillmere.attested.jsc"));
    EXPECT_TRUE(first.thread()->isRunning());
    runTask(first.start());
    // A second start() must not evaluate the scripts again, or `loads` would be 2 in the next
    // check.
    runTask(first.start());
    EXPECT_EQ(runTask(first.attestedChat(QStringLiteral("loads"))), QStringLiteral("1"));
    AttestedRuntime second(scripts.options());
    runTask(second.start());
    // Another runtime has its own script globals, so its count begins at 1 again and does not go
    // on to 2.
    EXPECT_EQ(runTask(second.attestedChat(QStringLiteral("loads"))), QStringLiteral("1"));
}

TEST(AttestedRuntime, AMissingScriptFailsStartAfterTheEarlierOnesRan) {
    // The host script arms a timer when evaluated, which shows it ran.
    core::VirtualClock clock;
    ScriptSet scripts(QStringLiteral("__qlmSetTimeout(1, 10);"), kCore, QString());
    EXPECT_FALSE(AttestedRuntime::isAvailable(scripts.folders()));
    EXPECT_TRUE(AttestedRuntime::isAvailable());
    AttestedRuntime::Options options = scripts.options();
    // The timer armed by the host script lands on this clock, which is never advanced, so it stays
    // pending and can be counted after start() has failed. The clock is declared before the
    // runtime and is therefore destroyed after it.
    options.clock = &clock;
    AttestedRuntime runtime(options);
    EXPECT_EQ(failureOf(runtime.start()),
              QStringLiteral("Missing bundled resource attested-session.js (reinstall Quillmere)."));
    EXPECT_TRUE(testsupport::waitUntil([&] { return clock.pendingTimers() == 1; }));
    // A call after a failed start() ends with an error of its own and does not wait for a driver
    // that was never loaded.
    EXPECT_EQ(failureOf(runtime.attestedChat(QStringLiteral("x"))),
              QStringLiteral("The attested-session core failed to load."));
    try {
        AttestedRuntime::resourceURL(QStringLiteral("attested-session"), scripts.folders());
        ADD_FAILURE();
    } catch (const llm::AttestedRuntimeError& e) {
        EXPECT_EQ(e.kind(), llm::AttestedRuntimeError::Kind::resourceMissing);
        EXPECT_EQ(e.payload(), QStringLiteral("attested-session.js"));
    }
}

TEST(AttestedRuntime, ScriptsThatFailToLoadLeaveItUnstarted) {
    ScriptSet throwing(QString(), QStringLiteral("var a = 1;\nthrow new Error('boom');\n"), kSession);
    AttestedRuntime runtime(throwing.options());
    EXPECT_EQ(failureOf(runtime.start()),
              QStringLiteral("Attested runtime error: attested-core.js: Error: boom (line 2)"));
    EXPECT_EQ(runTask(runtime.lastException()), QStringLiteral("Error: boom (line 2)"));
    // A failed start is tried again by the next caller.
    EXPECT_EQ(failureOf(runtime.start()),
              QStringLiteral("Attested runtime error: attested-core.js: Error: boom (line 2)"));

    ScriptSet thrownText(QString(), kCore, QStringLiteral("\n\nthrow 'text';"));
    AttestedRuntime second(thrownText.options());
    EXPECT_EQ(failureOf(second.start()), QStringLiteral("Attested runtime error: attested-session.js: text (line 3)"));

    // Nothing throws here, yet start() fails, because the scripts running through is not enough:
    // the core must also define its function.
    ScriptSet noCore(QString(), QStringLiteral("var AttestedCore = {};"), kSession);
    AttestedRuntime third(noCore.options());
    EXPECT_EQ(failureOf(third.start()), QStringLiteral("The attested-session core failed to load."));
    EXPECT_EQ(failureOf(third.attestedChat(QStringLiteral("x"))),
              QStringLiteral("The attested-session core failed to load."));
}

TEST(AttestedRuntime, DriverOutcomesReachTheCaller) {
    ScriptSet scripts(QString(), kCore, kSession);
    auto runtime = started(scripts);
    EXPECT_EQ(runTask(runtime->attestedChat(QStringLiteral("hello"))), QStringLiteral("echo hello"));
    EXPECT_EQ(runTask(runtime->attestedChat(QStringLiteral("plain"))), QStringLiteral("42"));
    // The driver calls its success callback and then its failure callback. The first one settles
    // the call and the later failure is dropped.
    EXPECT_EQ(runTask(runtime->attestedChat(QStringLiteral("both"))), QStringLiteral("first"));
    // An error thrown by the driver keeps its "Error: " prefix and line number, whereas a
    // rejection passes on only the message. A rejection without a reason gets a general text, so
    // the caller never sees an empty failure.
    const struct {
        const char* command;
        const char* failure;
    } failures[] = {
        {"nothing", "Attested runtime error: driver returned nothing"},
        {"throw", "Attested runtime error: Error: driver broke (line 7)"},
        {"reject-message", "Attested runtime error: attestation failed: nonce mismatch"},
        {"reject-text", "Attested runtime error: plain words"},
        {"reject-empty", "Attested runtime error: attested request failed"},
    };
    // The commands run one after another on the same runtime, which shows that a failed call
    // leaves it usable for the next.
    for (const auto& f : failures)
        EXPECT_EQ(failureOf(runtime->attestedChat(QString::fromLatin1(f.command))), QString::fromUtf8(f.failure));
}

TEST(AttestedRuntime, StreamedRecordsReachOnlyTheirOwnRun) {
    ScriptSet scripts(QString(), kCore, kSession);
    auto runtime = started(scripts);
    // Zero means that no stream has run yet. Each stream takes the next number, and the driver
    // uses it to address its records.
    EXPECT_EQ(runtime->lastRunId(), 0);
    EXPECT_EQ(recordsOf(*runtime, QStringLiteral("x")), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(runtime->lastRunId(), 1);
    // This is run 2, so the driver first emits a record for run 1, which has already ended. It
    // must not turn up in this list, nor may the record that isn't base64.
    EXPECT_EQ(recordsOf(*runtime, QStringLiteral("x")), (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(runtime->lastRunId(), 2);

    // Two streams in progress at once: runs 3 and 4.
    auto first = std::make_shared<QList<QByteArray>>();
    auto second = std::make_shared<QList<QByteArray>>();
    int finished = 0;
    // The coroutine reaches `runtime` and `finished` through the lambda's captures, so `run` must
    // stay in scope until both streams are done. `into` is a parameter and is held by each
    // coroutine itself.
    auto run = [&](std::shared_ptr<QList<QByteArray>> into) -> QCoro::Task<> {
        const llm::RecordSink sink = [into](const QByteArray& r) { into->append(r); };
        co_await runtime->attestedChatStream(QStringLiteral("pair"), sink);
        ++finished;
    };
    // Neither task is waited for here, because the driver holds the first "pair" call back until
    // the second arrives. Waiting for the first before starting the second would never end. The
    // driver then emits the records of both runs in turn.
    run(first);
    run(second);
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == 2; }));
    // btoaRun picks its texts by whether the run number is odd: run 3 gets r1-0 to r1-2 and run 4
    // gets r2-0 to r2-2. One more stream earlier in this test would swap the two lists.
    EXPECT_EQ(*first, (QList<QByteArray>{"r1-0", "r1-1", "r1-2"}));
    EXPECT_EQ(*second, (QList<QByteArray>{"r2-0", "r2-1", "r2-2"}));
}

TEST(AttestedRuntime, CallersStillWaitingFailWhenTheRuntimeGoesAway) {
    ScriptSet scripts(QString(), kCore,
                      QStringLiteral("function __qlmAttestedChat() { return new Promise(function () {}); }"));
    auto runtime = started(scripts);
    QString failure;
    // The runtime and the output are parameters and not captures, because this lambda is a
    // temporary that is gone while its coroutine still waits. Captures would dangle once the
    // coroutine resumes.
    [](AttestedRuntime* r, QString& out) -> QCoro::Task<> {
        try {
            co_await r->attestedChat(QStringLiteral("x"));
        } catch (...) {
            out = core::describe(std::current_exception());
        }
    }(runtime.get(), failure);
    // Keeps the event loop turning for a moment, so that the call can get under way before the
    // runtime is destroyed.
    QTest::qWait(50);
    // The driver's promise never settles, so only the destruction of the runtime can end the wait.
    // The coroutine doesn't touch its runtime pointer after it resumes.
    runtime.reset();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !failure.isEmpty(); }));
    EXPECT_EQ(failure, QStringLiteral("Attested runtime error: the attested runtime stopped"));
}
