/*
 * Checks how the sync runtime loads its two scripts, core then host, on a thread of its own and
 * turns what they answer into JSON values or typed errors. A call names an operation and passes
 * JSON arguments; the core replies with an envelope text holding either ok or error, directly or
 * through a promise. Nothing can be called until a start has succeeded. Most tests load small
 * probe scripts from a folder, and failures are caught and flattened into one plain struct so that
 * kind and wording can be compared. A virtual clock drives the deadline test, and the embedded
 * scripts are loaded near the end.
 */
#include "SyncTestSupport.h"

#include "core/Clock.h"
#include "support/PrintQString.h"
#include "sync/SyncRuntime.h"

#include <gtest/gtest.h>

using syncing::JSError;
using syncing::SyncRuntime;
using syncing::SyncRuntimeError;
using synctest::failureOf;
using synctest::kProbeCore;
using synctest::kProbeHost;
using synctest::SyncScriptSet;
using testsupport::runTask;

namespace {

// Arguments for the probe core's text operation, which hands the given text back as its raw
// result. That lets a test choose the exact envelope the runtime has to read.
core::Json textArgs(const char* text) { return core::Json{{"text", text}}; }

// Which failure, and what it says.
struct Failure {
    // Set only for a SyncRuntimeError, while jsError marks a JSError; the two never go together.
    // With neither, the failure was some other std::exception and only the description is filled.
    std::optional<SyncRuntimeError::Kind> runtime;
    bool jsError = false;
    QString description;
    QString name;
    std::optional<int> status;
};

// Rethrows the stored exception to sort it by type. The two specific handlers stand before the
// general one, which would otherwise take any type derived from std::exception and lose its kind.
// The pointer must not be null, since std::rethrow_exception requires a real exception.
Failure describeFailure(const std::exception_ptr& error) {
    Failure f;
    try {
        std::rethrow_exception(error);
    } catch (const SyncRuntimeError& e) {
        f.runtime = e.kind();
        f.description = e.description();
    } catch (const JSError& e) {
        f.jsError = true;
        f.description = e.description();
        f.name = e.name();
        f.status = e.status();
    } catch (const std::exception& e) {
        f.description = QString::fromUtf8(e.what());
    }
    return f;
}

class RuntimeTest : public ::testing::Test {
protected:
    // Must come before the runtime, whose options are taken from it. It is also destroyed after
    // the runtime, so the scripts outlast their reader.
    SyncScriptSet scripts{kProbeCore, kProbeHost};
    SyncRuntime runtime{nullptr, scripts.options()};
};

TEST_F(RuntimeTest, RunsOnItsOwnNamedThread) {
    // No start has been asked for here: the thread exists and runs from construction on, and start
    // only loads the scripts into it.
    EXPECT_EQ(runtime.thread()->objectName(), QStringLiteral("ai.quillmere.sync.jsc"));
    EXPECT_TRUE(runtime.thread()->isRunning());
}

TEST_F(RuntimeTest, StartsOnceEvenWhenAskedTwiceOrConcurrently) {
    runTask(runtime.start());
    // The probe counts its own calls in a variable inside the core, so the answer tells whether
    // the core was reloaded: 1 is the first call since loading, and a reload would bring 1 again
    // where 2 is expected below.
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("count"), core::Json::object())), 1);
    runTask(runtime.start());
    // Two at once: both are queued, the second finds the core loaded.
    auto first = runtime.start();
    auto second = runtime.start();
    runTask(std::move(first));
    runTask(std::move(second));
    // The core kept its state: it was not loaded again.
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("count"), core::Json::object())), 2);
}

TEST(RuntimeStart, AMissingResourceFailsAndALaterStartBeginsAfresh) {
    // No host text is given, so sync-host.js is the resource that start cannot find.
    SyncScriptSet scripts(kProbeCore, QString());
    SyncRuntime runtime(nullptr, scripts.options());
    const Failure missing = describeFailure(failureOf(runtime.start()));
    EXPECT_EQ(missing.runtime, SyncRuntimeError::Kind::resourceMissing);
    EXPECT_EQ(missing.description, QStringLiteral("Missing bundled resource sync-host.js (reinstall Quillmere)."));
    // The failed start leaves the runtime without a core, even though the core script itself was
    // present.
    EXPECT_EQ(describeFailure(failureOf(runtime.call(QStringLiteral("count"), {}))).runtime,
              SyncRuntimeError::Kind::coreUnavailable);

    // The file appears in the same folder and the same runtime is started again, which works only
    // because a failed start is not remembered.
    scripts.write(QStringLiteral("sync-host.js"), kProbeHost);
    runTask(runtime.start());
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("count"), core::Json::object())), 1);
}

// Two ways to fail. Scripts that run cleanly but leave no __qlmSync with a callable call end as
// coreUnavailable; a callAsync alone or a number in its place is not enough. A script that throws
// or does not parse ends as evaluationFailed, and the message names that script.
TEST(RuntimeStart, TellsWhyTheCoreDidNotLoad) {
    struct Case {
        const char* name;
        QString core;
        QString host;
        SyncRuntimeError::Kind kind;
        // Only the beginning is compared, because the script engine may add its own wording after
        // it.
        QString description;  // the start of it
    };
    const Case cases[] = {
        {"no __qlmSync", QStringLiteral("var x = 1;"), QStringLiteral("var y = 2;"),
         SyncRuntimeError::Kind::coreUnavailable, QStringLiteral("The sync core failed to load.")},
        {"no call", QStringLiteral("var __qlmSync = { callAsync: function () {} };"), QStringLiteral(""),
         SyncRuntimeError::Kind::coreUnavailable, QStringLiteral("The sync core failed to load.")},
        {"call is a number", QStringLiteral("var __qlmSync = { call: 5 };"), QStringLiteral(""),
         SyncRuntimeError::Kind::coreUnavailable, QStringLiteral("The sync core failed to load.")},
        {"the core throws", QStringLiteral("throw new Error('bad core');"), kProbeHost,
         SyncRuntimeError::Kind::evaluationFailed, QStringLiteral("Sync runtime error: sync-core.js: Error: bad core")},
        {"the host does not parse", kProbeCore, QStringLiteral("var = ;"), SyncRuntimeError::Kind::evaluationFailed,
         QStringLiteral("Sync runtime error: sync-host.js: SyntaxError")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh scripts and a fresh runtime for each case, so that no global left by one core can
        // make the next one load.
        SyncScriptSet scripts(c.core, c.host);
        SyncRuntime runtime(nullptr, scripts.options());
        const Failure f = describeFailure(failureOf(runtime.start()));
        EXPECT_EQ(f.runtime, c.kind);
        EXPECT_TRUE(f.description.startsWith(c.description)) << f.description.toStdString();
        // Still nothing loaded.
        EXPECT_EQ(describeFailure(failureOf(runtime.call(QStringLiteral("count"), {}))).runtime,
                  SyncRuntimeError::Kind::coreUnavailable);
    }
}

TEST_F(RuntimeTest, AnOperationBeforeStartFindsNoCore) {
    // Neither form of call starts the core by itself; both refuse in the same way until start has
    // run.
    for (const bool async : {false, true}) {
        const Failure f = describeFailure(failureOf(async ? runtime.callAsync(QStringLiteral("text"), textArgs("{}"))
                                                          : runtime.call(QStringLiteral("text"), textArgs("{}"))));
        EXPECT_EQ(f.runtime, SyncRuntimeError::Kind::coreUnavailable);
        EXPECT_EQ(f.description, QStringLiteral("The sync core failed to load."));
    }
}

TEST_F(RuntimeTest, ReadsTheCoresEnvelopes) {
    runTask(runtime.start());
    // What a result text gives: "ok <JSON>" (the value; null: absent),
    // "malformed", or "js <name>|<message>|<status from callAsync, or ->".
    struct Case {
        const char* text;
        // Picks the optional variants of the calls, where a null ok is a valid answer meaning no
        // value.
        bool optional;
        const char* outcome;
    };
    // An error counts only if it is a string, its name a string or null, and its status a whole
    // number or null. If one of these is wrong, an ok beside it is still used, and without one the
    // text is malformed. A missing or null name reads as Error. A missing ok is malformed even for
    // the optional calls, which accept only an explicit null.
    const Case cases[] = {
        {R"({"ok":{"a":[1,2]}})", false, R"(ok {"a":[1,2]})"},
        {R"({"ok":"text"})", true, R"(ok "text")"},
        {R"({"ok":null})", true, "ok null"},
        {R"({"ok":null})", false, "malformed"},
        {R"({"result":1})", true, "malformed"},
        {"not json", false, "malformed"},
        {R"([1])", false, "malformed"},
        {R"({"error":"boom"})", false, "js Error|boom|-"},
        {R"({"error":"stale","name":"Conflict","status":409})", false, "js Conflict|stale|409"},
        {R"({"error":"x","name":null,"status":null})", false, "js Error|x|-"},
        {R"({"error":5,"ok":1})", false, "ok 1"},
        {R"({"error":"x","name":5})", false, "malformed"},
        {R"({"error":"x","status":"409"})", false, "malformed"},
        {R"({"error":"x","status":409.5})", false, "malformed"},
        {R"({"error":"x","name":5,"ok":2})", false, "ok 2"},
    };
    for (const Case& c : cases) {
        for (const bool async : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (async ? " async" : " sync"));
            const QString op = QStringLiteral("text");
            QString got;
            try {
                if (c.optional) {
                    const auto value = runTask(async ? runtime.callAsyncOptional(op, textArgs(c.text))
                                                     : runtime.callOptional(op, textArgs(c.text)));
                    // An absent value is printed as null, so it can be compared with the table
                    // like any other outcome.
                    got = QStringLiteral("ok ") + core::toQString(value.value_or(core::Json(nullptr)).dump());
                } else {
                    const core::Json value =
                        runTask(async ? runtime.callAsync(op, textArgs(c.text)) : runtime.call(op, textArgs(c.text)));
                    got = QStringLiteral("ok ") + core::toQString(value.dump());
                }
            } catch (...) {
                const Failure f = describeFailure(std::current_exception());
                if (f.jsError) {
                    // The three texts go in with one arg call, so a percent sign inside a message
                    // is not taken for a later placeholder.
                    got = QStringLiteral("js %1|%2|%3")
                              .arg(f.name, f.description, f.status ? QString::number(*f.status) : QStringLiteral("-"));
                } else if (f.runtime == SyncRuntimeError::Kind::malformedResult) {
                    EXPECT_EQ(f.description, QStringLiteral("Sync op text returned something unreadable."));
                    got = QStringLiteral("malformed");
                } else {
                    got = f.description;
                }
            }
            // The table holds the outcome of callAsync. For the plain call the first two fields
            // are kept and the status dropped: "js Conflict|stale|409" becomes "js
            // Conflict|stale|-".
            QString expected = QString::fromUtf8(c.outcome);
            // Only callAsync keeps the status.
            if (!async && expected.startsWith(QLatin1String("js "))) expected = expected.section(u'|', 0, 1) + "|-";
            EXPECT_EQ(got, expected);
        }
    }
}

TEST_F(RuntimeTest, ReportsWhatTheCoreDidInsteadOfAnswering) {
    runTask(runtime.start());
    struct Case {
        const char* op;
        bool async;
        SyncRuntimeError::Kind kind;
        const char* description;  // the start of it
    };
    // An operation that returns nothing is told apart by the form of the call: the plain one finds
    // no readable text and is malformed, while the async one reports evaluationFailed. A rejection
    // without a message gets the fixed wording "sync request failed".
    const Case cases[] = {
        {"throw", false, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: throw: Error: kaput"},
        {"throw", true, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: throw: Error: kaput"},
        {"nothing", false, SyncRuntimeError::Kind::malformedResult, "Sync op nothing returned something unreadable."},
        {"nothing", true, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: nothing returned nothing"},
        {"reject", true, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: kaput"},
        {"rejectBare", true, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: sync request failed"},
        // The first of the callbacks wins; the later ones change nothing.
        {"rejectThenFulfil", true, SyncRuntimeError::Kind::evaluationFailed, "Sync runtime error: first"},
        // An object is no JSON text.
        {"object", true, SyncRuntimeError::Kind::malformedResult, "Sync op object returned something unreadable."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + (c.async ? " async" : " sync"));
        // Every case gets the same message; it comes back in the errors of throw and reject, which
        // shows that the arguments reached the script.
        const core::Json args{{"message", "kaput"}};
        const Failure f = describeFailure(failureOf(c.async ? runtime.callAsync(QString::fromUtf8(c.op), args)
                                                            : runtime.call(QString::fromUtf8(c.op), args)));
        EXPECT_EQ(f.runtime, c.kind);
        EXPECT_TRUE(f.description.startsWith(QString::fromUtf8(c.description))) << f.description.toStdString();
    }
    // A plain value instead of a promise is the answer itself.
    EXPECT_EQ(runTask(runtime.callAsync(QStringLiteral("plain"), textArgs(R"({"ok":7})"))), 7);
    // Nothing that failed unloaded the core.
    EXPECT_EQ(runTask(runtime.call(QStringLiteral("count"), core::Json::object())), 1);
}

TEST(RuntimeDeadline, APromiseThatNeverSettlesEndsOnceAfterThreeMinutes) {
    SyncScriptSet scripts(kProbeCore, kProbeHost);
    // Declared before the runtime, which keeps a pointer to it through the options and so must be
    // destroyed first.
    core::VirtualClock clock;
    SyncRuntime::Options options = scripts.options();
    options.clock = &clock;
    SyncRuntime runtime(nullptr, options);
    runTask(runtime.start());

    int resumed = 0;
    std::exception_ptr failure;
    // The lambda captures nothing and takes references as parameters. A coroutine keeps its
    // parameters in its own frame, whereas captures would live in the lambda object, which is gone
    // at the end of this statement while the call is still waiting. The locals it refers to stay
    // alive until the test ends.
    [](SyncRuntime& runtime, int& resumed, std::exception_ptr& failure) -> QCoro::Task<> {
        try {
            co_await runtime.callAsync(QStringLiteral("never"), core::Json::object());
        } catch (...) {
            failure = std::current_exception();
        }
        ++resumed;
    }(runtime, resumed, failure);
    // The deadline has to be armed before time moves. If the clock advanced first, the three
    // minutes would be counted from a later moment and the exact check below would fail.
    ASSERT_TRUE(testsupport::waitUntil([&] { return clock.pendingTimers() == 1; }));
    // One millisecond short of 180000, the three minutes. Events are processed before the check so
    // that a resumption coming too early would be seen.
    clock.advance(179999);
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 0);
    clock.advance(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return resumed > 0; }));
    const Failure f = describeFailure(failure);
    EXPECT_EQ(f.runtime, SyncRuntimeError::Kind::evaluationFailed);
    EXPECT_EQ(f.description, QStringLiteral("Sync runtime error: never timed out"));
    // Ten more minutes pass to show that the deadline does not fire again and resume the caller a
    // second time.
    clock.advance(600000);
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, 1);

    // A call that settles disarms its deadline.
    EXPECT_EQ(runTask(runtime.callAsync(QStringLiteral("text"), textArgs(R"({"ok":1})"))), 1);
    // The clock stands still here, so the timer can only have gone because the settled call
    // removed it.
    EXPECT_TRUE(testsupport::waitUntil([&] { return clock.pendingTimers() == 0; }));
}

TEST(RuntimeResources, AreFoundInTheFolderOrItsResources) {
    testsupport::TempDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("Resources"));
    // The file exists only in the Resources subfolder, so finding it proves that the lookup goes
    // on after the folder itself has nothing.
    QFile nested(dir.file(QStringLiteral("Resources/sync-host.js")));
    ASSERT_TRUE(nested.open(QIODevice::WriteOnly));
    nested.write("//");
    nested.close();
    // The name is passed without its extension; the lookup adds .js, and the error below carries
    // the full file name.
    EXPECT_EQ(SyncRuntime::resourceURL(QStringLiteral("sync-host"), {dir.path()}),
              dir.file(QStringLiteral("Resources/sync-host.js")));
    try {
        // Returning at all would be wrong, so the line after it records a failure that is reached
        // only if nothing was thrown.
        SyncRuntime::resourceURL(QStringLiteral("sync-core"), {dir.path()});
        ADD_FAILURE() << "found";
    } catch (const SyncRuntimeError& e) {
        EXPECT_EQ(e.kind(), SyncRuntimeError::Kind::resourceMissing);
        EXPECT_EQ(e.payload(), QStringLiteral("sync-core.js"));
    }
    // The embedded scripts are there, and they load.
    EXPECT_EQ(SyncRuntime::resourceURL(QStringLiteral("sync-core")), QStringLiteral(":/sync/sync-core.js"));
    // Built without options, so it takes the embedded scripts instead of a test folder.
    SyncRuntime bundled;
    runTask(bundled.start());
    EXPECT_EQ(runTask(bundled.call(QStringLiteral("coreInfo"), core::Json::object())), core::Json({{"protocol", 1}}));
    // The core loaded and answered, so its own complaint arrives as a JSError with a name, not as
    // a runtime failure.
    const Failure unknown = describeFailure(failureOf(bundled.callAsync(QStringLiteral("noSuchOp"), {})));
    EXPECT_TRUE(unknown.jsError);
    EXPECT_EQ(unknown.name, QStringLiteral("UnknownOperation"));
}

TEST(RuntimeErrors, ReadAsTheirSentences) {
    // The message alone is the description; the name and the status stay in their own accessors.
    EXPECT_EQ(JSError(QStringLiteral("Conflict"), QStringLiteral("stale epoch"), 409).description(),
              QStringLiteral("stale epoch"));
    EXPECT_EQ(SyncRuntimeError::resourceMissing(QStringLiteral("sync-core.js")).description(),
              QStringLiteral("Missing bundled resource sync-core.js (reinstall Quillmere)."));
}

}  // namespace
