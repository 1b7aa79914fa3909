// Every path that tells the user something failed also leaves one line at the
// error level in its log area, with the reason and nothing private: no note
// title, no transcript text, no question. Each row makes one path fail
// against a loopback fake or a scripted double and reads the log ring.
#include "account/account_manager_fixture.h"
#include "agents/AgentConnectionsCoordinator.h"
#include "agents/AgentGrantClient.h"
#include "chat/ChatConversation.h"
#include "chat/ChatConversationStore.h"
#include "llm/Summarizer.h"
#include "people/OrgDirectoryClient.h"
#include "people/OrgDirectoryStore.h"
#include "platform/SleepWakeSignals.h"
#include "support/AppStateTestSupport.h"
#include "support/ChatTestMeetings.h"
#include "support/LogLines.h"
#include "sync/SyncCoordinator.h"
#include "sync/SyncTestSupport.h"
#include "transcription/MuseHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stdexcept>

namespace {

using testsupport::runTask;
using testsupport::waitUntil;

// What the private checks look for.
const QString kTitle = QStringLiteral("Salary review with Dana");
const QString kSaid = QStringLiteral("Dana earns ninety thousand");
const QString kQuestion = QStringLiteral("How much does Dana earn?");

// Answers every request with a server failure.
class FailingTransport final : public server::SyncTransport {
public:
    QCoro::Task<server::SyncResponse> send(server::SyncRequest,
                                           std::shared_ptr<core::HttpCancellation> = nullptr) const override {
        // The failure is an ordinary response with status 500, not an exception, so clients go
        // through their handling of a server's refusal. The directory row expects that number in
        // its log line.
        co_return server::SyncResponse{500, QStringLiteral(R"({"error":"down"})")};
    }
};

// Every summary fails, as an unreachable service's does.
class FailingSummarizer final : public llm::Summarizer {
public:
    // Claims to be configured, so that a missing setup can't be the reason for the failure.
    bool isConfigured() const override { return true; }
    QCoro::Task<llm::SummaryOutcome> summarize(sessions::Session, std::optional<QString>) const override {
        // The summary row looks for this same text in the log, which shows that the reason is
        // passed on whole.
        co_return llm::SummaryOutcome::failed(QStringLiteral("Couldn't reach the summary service."));
    }
};

// An ended note whose title and only line are two of the strings the private check searches for.
// If a failing path copied either into its error line, the check would find it.
sessions::Session privateNote() {
    sessions::Session s = sessions::Session::makeNew(core::Date(700000000.0), QStringLiteral("DEVICE"));
    s.title = kTitle;
    s.endedAt = s.createdAt.addingSeconds(600);
    sessions::Session::Segment line;
    line.track = sessions::Session::Track::them;
    line.text = kSaid;
    line.endMs = 2000;
    s.segments = {line};
    return s;
}

// ---- the paths, each run until its failure has been reported

// The cloud relay fails every connection: retries, then the track falls back
// to this computer.
void cloudSpeech() {
    fakes::FakeMuseRelay relay;
    fakes::RelayScript closing;
    // Each connection gets through its handshake and is then closed with this code and reason,
    // both of which the expected "1011: overloaded" repeats.
    closing.on(fakes::RelayTrigger::afterHandshake(), fakes::RelayAction::close(1011, QStringLiteral("overloaded")));
    relay.setScript(closing);
    museharness::LockedClock clock;
    transcription::MuseTranscriber::Options options;
    options.endpoint = *transcription::MuseEndpoint::relay(relay.tokenServerURL(), QStringLiteral("tok"));
    // The recording transcriber passed here takes the place of the one on this computer that the
    // track falls back to.
    transcription::MuseTranscriber cloud(options, std::make_unique<museharness::RecordingTranscriber>(), clock);
    // Atomic because the callback need not run on the thread that polls the count.
    std::atomic<int> fellBack = 0;
    cloud.onFallback = [&](sessions::Session::Track) { ++fellBack; };
    for (const capture::AudioChunk& chunk :
         museharness::chunked(sessions::Session::Track::you, museharness::pcm(8000, 3), 1.0, {8000}))
        cloud.accept(chunk, [](const sessions::Session::Segment&) {});
    // The fallback comes after the failed retries, so once it is seen both of the expected error
    // lines have had their cause.
    ASSERT_TRUE(waitUntil([&] { return fellBack > 0; }, 20000));
    cloud.finish();
    // waitUntilDrained() blocks, so it runs on a thread of its own while this one goes on polling.
    // The wait of zero seconds merely asks whether it has returned.
    auto drained = std::async(std::launch::async, [&] { cloud.waitUntilDrained(); });
    ASSERT_TRUE(
        waitUntil([&] { return drained.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
}

void summary() {
    // The paths are plain functions and not fixture tests, so this one makes its own test bed.
    apptest::AppStateTestBed bed;
    const sessions::Session note = privateNote();
    bed.store->save(note);
    app::AppState::Dependencies d = bed.dependencies();
    d.summarizer = std::make_shared<FailingSummarizer>();
    std::unique_ptr<app::AppState> state = apptest::AppStateTestBed::build(std::move(d));
    // The row stays negative until the library has the note, and the summary must not be requested
    // before that.
    ASSERT_TRUE(waitUntil([&] { return state->library().rowOf(note.id) >= 0; }));
    state->library().generateSummary(note.id);
    // The id leaves this set when the attempt is over, whatever its outcome; that it failed is
    // left to the log check.
    ASSERT_TRUE(waitUntil([&] { return !state->library().summarizingSessionIDs().contains(note.id); }));
}

void chatAnswer() {
    chat::ChatConversation conversation(
        [] {
            chat::TranscriptChat c;
            c.sessions = [] { return chat::ChatMeetings{{chattest::pricingSync()}, {}, {}}; };
            // The first request succeeds: it picks meeting 1, the only one offered, and asks for
            // its transcript. The failure therefore comes in the second step, when the answer
            // itself is streamed.
            c.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> {
                co_return QStringLiteral("{\"sessions\": [1], \"needs_transcripts\": true}");
            };
            c.askStream = [](llm::ChatCompletionRequest, chat::TranscriptChat::Delta) -> QCoro::Task<QString> {
                throw std::runtime_error("the chat service is down");
                // Never reached, but it makes the lambda a coroutine, so the error surfaces when
                // the conversation awaits the task and not while it is being created.
                co_return QString();
            };
            c.model = QStringLiteral("test-model");
            c.expandsKeywords = false;
            c.timeZoneID = QStringLiteral("UTC");
            return std::optional<chat::TranscriptChat>(std::move(c));
        },
        std::make_shared<chat::InMemoryChatConversationStore>());
    conversation.ask(kQuestion);
    ASSERT_TRUE(waitUntil([&] { return !conversation.isAnswering(); }));
    // Answering also stops after a success, so the failure has to be checked separately.
    ASSERT_TRUE(conversation.exchanges().back().failure.has_value());
}

void directory() {
    people::OrgDirectoryClient client(std::make_shared<FailingTransport>(),
                                      std::make_shared<people::InMemoryOrgDirectoryStore>());
    // The result is not looked at here; the row's expected log line is what shows that the refresh
    // failed.
    runTask(client.refresh(QStringLiteral("user-1")));
}

void sync() {
    core::VirtualClock clock;
    platform::ManualSleepWakeSignals wake;
    // Nothing is expected to listen on this loopback port, so the attempts fail at the connection,
    // with no server fake needed.
    synctest::TestDevice device(QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("user-1"),
                                QStringLiteral("tok"));
    syncing::SyncCoordinator coordinator(
        [&](const QString&) { return std::shared_ptr<syncing::SyncEngine>(&device.engine(), [](auto*) {}); }, clock,
        &wake);
    coordinator.start(QStringLiteral("user-1"));
    // Retrying is the state that follows a failed attempt. Stopping afterwards ends the retries,
    // which would otherwise carry on past what this row needs.
    ASSERT_TRUE(waitUntil([&] { return coordinator.status().kind == syncing::SyncStatus::Kind::retrying; }, 30000));
    coordinator.stop();
}

void agentPairing() {
    agents::AgentConnectionsCoordinator coordinator(
        [] { return agents::AgentGrantClient(std::make_shared<FailingTransport>()); });
    runTask(coordinator.check(QStringLiteral("QK7M-3PXR")));
    ASSERT_TRUE(coordinator.approvalError().has_value());
}

void calendar() {
    accounttest::Harness h;
    h.serveTokenServer();
    // A token for u1, good for seven days, is stored before the manager is made, so the calendar
    // is connected from an account that is already signed in.
    h.store->write(h.tokenFor(QStringLiteral("u1"), 7 * accounttest::Harness::kDay));
    std::unique_ptr<account::AccountManager> manager = h.makeManager();
    // The scripted sign-in brings no grant, only the kind of error; accessDenied is what becomes
    // "Google denied access." in the expected line.
    h.grants.push_back({std::nullopt, account::GoogleSignIn::SignInError::Kind::accessDenied, nullptr});
    EXPECT_FALSE(runTask(manager->connectGoogleCalendar(h.calendar)));
    ASSERT_TRUE(manager->calendarConnectError().has_value());
}

void signIn() {
    accounttest::Harness h;
    h.serveTokenServer();
    std::unique_ptr<account::AccountManager> manager = h.makeManager();
    // No token was stored this time, so this is a first sign-in. The error kind noCode gives the
    // text about the missing authorization code.
    h.grants.push_back({std::nullopt, account::GoogleSignIn::SignInError::Kind::noCode, nullptr});
    EXPECT_FALSE(runTask(manager->signInWithCalendar(h.calendar)));
}

TEST(FailureLog, EveryFailureTheUserIsToldOfIsAnErrorLineWithItsReasonAndNothingPrivate) {
    // One failing path with what it must leave in the log. The area has to match exactly, while
    // each entry of errors need only be contained in a message.
    struct Row {
        const char* path;
        std::function<void()> fail;
        QString area;
        QStringList errors;  // each is part of an error line of the area
    };
    const Row rows[] = {
        {"cloud speech connection and its fallback",
         cloudSpeech,
         QStringLiteral("STT"),
         {QStringLiteral("Muse You: stream failed (1011: overloaded) — retrying"),
          QStringLiteral("— transcribing on this computer for the rest of this note")}},
        {"summary (and the title it would give)",
         summary,
         QStringLiteral("Summary"),
         {QStringLiteral("failed: Couldn't reach the summary service.")}},
        {"chat answer", chatAnswer, QStringLiteral("Chat"), {QStringLiteral("answer failed: ")}},
        {"company directory", directory, QStringLiteral("People"), {QStringLiteral("directory: server said 500")}},
        {"sync", sync, QStringLiteral("Sync"), {QStringLiteral("sync failed: ")}},
        {"agent pairing", agentPairing, QStringLiteral("Agents"), {QStringLiteral("pairing code lookup failed: ")}},
        {"calendar connection",
         calendar,
         QStringLiteral("Calendar"),
         {QStringLiteral("connecting Google Calendar failed: Google denied access.")}},
        {"sign-in",
         signIn,
         QStringLiteral("Auth"),
         {QStringLiteral("sign-in failed: Google didn't return an authorization code.")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Made anew for each row and before the path runs, so the lines of one failure are not
        // credited to another.
        const testsupport::LogLines log;
        // An ASSERT that fails inside a path returns from that function only. The loop goes on,
        // and the log of this row and the later rows is still checked.
        row.fail();
        std::vector<core::LogStore::Entry> errors;
        for (const core::LogStore::Entry& e : log.entries())
            if (e.level == core::LogLevel::error) errors.push_back(e);
        // Gathered only for the failure message, so a missing line can be compared with the error
        // lines that did appear.
        QStringList shown;
        for (const core::LogStore::Entry& e : errors) shown << QStringLiteral("[%1] %2").arg(e.area, e.message);
        for (const QString& expected : row.errors) {
            // Area and text must match in the same entry. Further error lines are allowed, as a
            // path may report more than the row names.
            const bool found = std::any_of(errors.begin(), errors.end(), [&](const core::LogStore::Entry& e) {
                return e.area == row.area && e.message.contains(expected);
            });
            EXPECT_TRUE(found) << expected.toStdString() << "\nerror lines:\n"
                               << shown.join(QLatin1Char('\n')).toStdString();
        }
        // This covers the error lines of every area, not just the row's own, and looks for all
        // three strings in each, whichever path ran.
        for (const core::LogStore::Entry& e : errors)
            for (const QString& secret : {kTitle, kSaid, kQuestion})
                EXPECT_FALSE(e.message.contains(secret)) << e.message.toStdString();
    }
}

}  // namespace
