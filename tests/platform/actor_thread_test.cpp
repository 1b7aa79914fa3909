// An actor thread: its jobs' results handed back, and ending it while its jobs
// wait on the network.
#include "core/Http.h"
#include "fakes/FakeHttpServer.h"
#include "platform/script/ActorThread.h"
#include "support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using Seen = std::shared_ptr<std::optional<core::TransportErrorKind>>;

// One request from the thread it runs on; what it failed with lands in `seen`.
QCoro::Task<int> fetch(QUrl url, Seen seen) {
    core::HttpRequest request;
    request.url = std::move(url);
    const core::HttpResult result = co_await core::HttpClient::forCurrentThread().send(std::move(request));
    if (const core::TransportError* error = result.error()) *seen = error->kind();
    co_return 7;
}

// A started job is not left waiting for an answer once the loop has stopped:
// its request is cancelled, it runs to its end, and its caller gets its result.
TEST(ActorThread, EndingCancelsTheRequestsOfAStartedJob) {
    fakes::FakeHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.route("GET", QStringLiteral("/slow"), fakes::FakeResponse::hang());
    auto thread = std::make_unique<platform::script::ActorThread>("test.actor");
    auto seen = std::make_shared<std::optional<core::TransportErrorKind>>();
    const std::function<QCoro::Task<int>()> job = [url = server.url(QStringLiteral("/slow")), seen] {
        return fetch(url, seen);
    };
    QCoro::Task<int> started = thread->run<int>(job);
    ASSERT_TRUE(server.waitForRequests(1));

    thread->end();
    EXPECT_EQ(*seen, core::TransportErrorKind::cancelled);
    EXPECT_EQ(testsupport::runTask(std::move(started)), 7);

    // A job asked for after the end fails at once.
    EXPECT_THROW(testsupport::runTask(thread->run<int>(job)), std::runtime_error);
}

QCoro::Task<int> doubled(int n) { co_return 2 * n; }

// A job's value and its exception come back to the awaiting thread, from a
// coroutine job and from a plain one alike.
TEST(ActorThread, HandsAJobsResultOrErrorBackToTheAwaitingThread) {
    platform::script::ActorThread thread("test.actor");
    const std::function<QCoro::Task<int>()> coroutine = [] { return doubled(21); };
    EXPECT_EQ(testsupport::runTask(thread.run<int>(coroutine)), 42);
    const std::function<QThread*()> where = [] { return QThread::currentThread(); };
    EXPECT_EQ(testsupport::runTask(thread.call<QThread*>(where)), thread.thread());
    const std::function<void()> failing = [] { throw std::invalid_argument("no such record"); };
    EXPECT_THROW(testsupport::runTask(thread.call<void>(failing)), std::invalid_argument);
}

}  // namespace
