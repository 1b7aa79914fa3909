// The developer log window's tools: the chat and attribution evaluations
// (progress, the report on the Desktop or the clipboard, the status reset) and
// the speech model warm-up.
#include "chat/ChatEval.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"
#include "ui/diagnostics/DeveloperLogView.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>

using diagnostics::EvaluationRun;
using diagnostics::ReportDelivery;
using ui::DeveloperLogView;

namespace {

// Points the Desktop at `folder` the way the desktop does, through the user
// folders file, for the life of the object.
class DesktopAt {
public:
    // The old value is saved before the body replaces it; a null array records that the variable
    // was not set at all.
    explicit DesktopAt(const QString& folder) : oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        QFile dirs(config_.file(QStringLiteral("user-dirs.dirs")));
        dirs.open(QIODevice::WriteOnly);
        // The user folders format wants the path in double quotes. QStandardPaths looks for this
        // file under XDG_CONFIG_HOME.
        dirs.write("XDG_DESKTOP_DIR=\"" + folder.toUtf8() + "\"\n");
        // Closing flushes the line to disk before the variable starts pointing at the folder.
        dirs.close();
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
    }
    // Null and empty differ here: a variable that was unset is removed again, one that was set to
    // nothing is put back as empty. config_ is destroyed after this body, so the variable stops
    // naming the folder first.
    ~DesktopAt() {
        if (oldConfig_.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig_);
    }

private:
    testsupport::TempDir config_;
    QByteArray oldConfig_;
};

// Members are built from top to bottom, and the order matters: the view takes the store, and the
// button is looked up inside the finished view.
struct EvalFixture : ::testing::Test {
    core::LogStore store{100};
    DeveloperLogView view{[](core::Date, core::Date) { return std::vector<core::LogStore::Entry>{}; }, store};
    QPushButton* button = view.findChild<QPushButton*>(QStringLiteral("attributionEval"));
    QStringList copied;
    QStringList seen;  // the status while each step ran

    EvalFixture() {
        // Reports go to the real Desktop lookup, which DesktopAt redirects, while text meant for
        // the clipboard lands in `copied`.
        view.setReportDelivery(
            ReportDelivery(&ReportDelivery::systemDesktop, [this](const QString& text) { copied << text; }));
    }

    // Installs an evaluation of `count` steps. Each step records the status it sees and checks
    // that the run is marked as running with its button disabled; the report names the count, so
    // giveRun(3) ends in "# Report of 3".
    void giveRun(int count) {
        view.setAttributionEval([this, count]() -> std::optional<EvaluationRun> {
            EvaluationRun run;
            run.count = count;
            // A lambda coroutine reads its captures from the lambda object, not from its own
            // frame, so run.step has to stay alive until the step has finished.
            run.step = [this](int) -> QCoro::Task<void> {
                seen << view.attributionEvalStatus().value_or(QString());
                EXPECT_TRUE(view.attributionEvalRunning());
                EXPECT_FALSE(button->isEnabled());
                // Waiting on a timer hands control back to the event loop, so the steps finish
                // over several turns of the loop and not inside click().
                QTimer timer;
                timer.start(5);
                co_await timer;
            };
            run.report = [count](core::Date) { return QStringLiteral("# Report of %1\n").arg(count); };
            return run;
        });
    }

    // A failed assert here leaves only this helper; the calling test carries on with its own
    // checks.
    void runToEnd() {
        button->click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !view.attributionEvalRunning(); }));
    }
};

TEST_F(EvalFixture, UnavailableWithoutAnEvaluation) {
    EXPECT_EQ(button->text(), QStringLiteral("Run attribution eval"));
    EXPECT_FALSE(button->isEnabled());
    // Called directly, because click() does nothing on a disabled button.
    view.runAttributionEval();
    EXPECT_EQ(view.attributionEvalStatus(), QStringLiteral("Attribution unavailable"));
    // An evaluation that is set but returns no run is a separate case: the button is enabled, and
    // pressing it reports the problem without starting anything.
    view.setAttributionEval([] { return std::optional<EvaluationRun>(); });
    EXPECT_TRUE(button->isEnabled());
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Attribution unavailable"));
    EXPECT_FALSE(view.attributionEvalRunning());
}

TEST_F(EvalFixture, WritesTheReportToTheDesktop) {
    testsupport::TempDir desktop;
    DesktopAt at(desktop.path());
    testsupport::LogLines log;
    giveRun(3);
    // Taken before the run, this is the lower bound for the time in the file name.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    runToEnd();
    EXPECT_EQ(seen, QStringList({"Naming 1/3\u2026", "Naming 2/3\u2026", "Naming 3/3\u2026"}));

    const QStringList files = QDir(desktop.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QString name = files[0];
    ASSERT_TRUE(name.startsWith(QStringLiteral("quillmere-attribution-eval-")) && name.endsWith(QStringLiteral(".md")));
    // The prefix has 27 characters and ".md" has 3, so size - 30 characters are left for the
    // seconds: a name of 40 characters gives 10 digits. Text that isn't a number converts to 0 and
    // fails the lower bound.
    const qint64 seconds = name.mid(27, name.size() - 30).toLongLong();
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, QDateTime::currentSecsSinceEpoch());
    QFile file(QDir(desktop.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("# Report of 3\n"));
    // Masking with the two read flags must leave nothing: neither the group nor others may read
    // the report.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(view.attributionEvalStatus(), QStringLiteral("Wrote ") + name);
    EXPECT_EQ(button->text(), QStringLiteral("Wrote ") + name);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(log.count(QStringLiteral("Summary"), QStringLiteral("wrote ") + name), 1);
    // The clipboard is only the fallback, so a report that reached the Desktop is not copied as
    // well.
    EXPECT_TRUE(copied.isEmpty());
}

TEST_F(EvalFixture, CopiesWhenThereIsNoDesktopAndClearsTheStatus) {
    testsupport::TempDir home;
    // The Desktop is set to a folder that doesn't exist, which makes the write fail and sends the
    // report to the clipboard.
    DesktopAt at(home.file(QStringLiteral("missing")));
    view.setStatusResetDelay(50);
    giveRun(0);  // no sessions: the report is made at once
    runToEnd();
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(copied, QStringList({"# Report of 0\n"}));
    EXPECT_EQ(view.attributionEvalStatus(), QStringLiteral("Copied (couldn't write to Desktop)"));
    EXPECT_FALSE(QDir(home.file(QStringLiteral("missing"))).exists());  // never created
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.attributionEvalStatus(); }));
    EXPECT_EQ(button->text(), QStringLiteral("Run attribution eval"));
}

TEST(DeveloperLogViewEval, ARunOutlivesItsWindow) {
    testsupport::TempDir desktop;
    DesktopAt at(desktop.path());
    core::LogStore store{10};
    // A plain pointer, because the test deletes the view itself in the middle of the run.
    auto* view =
        new DeveloperLogView([](core::Date, core::Date) { return std::vector<core::LogStore::Entry>{}; }, store);
    // Shared between the test and the step lambdas, so the count doesn't depend on the view that
    // started the run.
    auto steps = std::make_shared<int>(0);
    view->setAttributionEval([steps]() -> std::optional<EvaluationRun> {
        EvaluationRun run;
        run.count = 2;
        run.step = [steps](int) -> QCoro::Task<void> {
            QTimer timer;
            timer.start(20);
            co_await timer;
            ++*steps;
        };
        run.report = [](core::Date) { return QStringLiteral("done"); };
        return run;
    });
    view->runAttributionEval();
    // The first step is still waiting on its 20 ms timer here. The run must hold all it needs for
    // the second step and the report without the view.
    delete view;
    // With no view left to ask, the file on the Desktop is the sign that the run ended. The report
    // follows the last step, so both steps have been counted by then.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !QDir(desktop.path()).entryList(QDir::Files).isEmpty(); }));
    EXPECT_EQ(*steps, 2);
}

// The chat evaluation over a pipeline with no meetings: every question fails.
struct ChatEvalFixture : EvalFixture {
    QPushButton* chatButton = view.findChild<QPushButton*>(QStringLiteral("chatEval"));
    QStringList statuses;  // the chat status each time a question was asked

    // Each question reads the meetings once, so noting the status in `sessions` yields one entry
    // per question, from "Asking 1/10" to "Asking 10/10".
    void giveChat() {
        view.setChatEval([this]() -> std::optional<EvaluationRun> {
            chat::TranscriptChat chat;
            chat.sessions = [this] {
                statuses << view.chatEvalStatus().value_or(QString());
                return chat::ChatMeetings{};
            };
            chat.ask = [](llm::ChatCompletionRequest) -> QCoro::Task<QString> { co_return QString(); };
            return chat::chatEvalRun(chat);
        });
    }
};

TEST_F(ChatEvalFixture, AsksTheTenQuestionsAndWritesTheReport) {
    EXPECT_EQ(chatButton->text(), QStringLiteral("Run chat eval"));
    // Unlike the attribution button, this one is enabled before an evaluation is set, and pressing
    // it then reports "Chat unavailable".
    EXPECT_TRUE(chatButton->isEnabled());
    chatButton->click();
    EXPECT_EQ(view.chatEvalStatus(), QStringLiteral("Chat unavailable"));

    testsupport::TempDir desktop;
    DesktopAt at(desktop.path());
    testsupport::LogLines log;
    giveChat();
    chatButton->click();
    EXPECT_FALSE(chatButton->isEnabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.chatEvalRunning(); }));
    QStringList expected;
    for (int i = 1; i <= 10; ++i) expected << QStringLiteral("Asking %1/10\u2026").arg(i);
    EXPECT_EQ(statuses, expected);

    const QStringList files = QDir(desktop.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("quillmere-chat-eval-")));
    EXPECT_EQ(view.chatEvalStatus(), QStringLiteral("Wrote ") + files[0]);
    EXPECT_EQ(log.count(QStringLiteral("Chat"), QStringLiteral("wrote ") + files[0]), 1);
    QFile file(QDir(desktop.path()).filePath(files[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // A failed question doesn't stop the run: all ten are asked, and each leaves one failure mark
    // in the report.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count(QStringLiteral("**failed:** ")), 10);
}

TEST_F(ChatEvalFixture, ANewRunKeepsItsStatusPastTheLastRunsReset) {
    testsupport::TempDir home;
    DesktopAt at(home.file(QStringLiteral("missing")));
    view.setStatusResetDelay(150);
    giveChat();
    chatButton->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.chatEvalRunning(); }));
    EXPECT_EQ(view.chatEvalStatus(), QStringLiteral("Copied (couldn't write to Desktop)"));
    EXPECT_EQ(copied.size(), 1);

    // A second run whose question waits past the first run's reset.
    view.setChatEval([]() -> std::optional<EvaluationRun> {
        EvaluationRun run;
        run.count = 1;
        run.step = [](int) -> QCoro::Task<void> {
            QTimer timer;
            timer.start(400);
            co_await timer;
        };
        run.report = [](core::Date) { return QStringLiteral("second"); };
        return run;
    });
    chatButton->click();
    QEventLoop pause;
    // The pause ends between two moments. The first run's reset falls due about 150 ms after that
    // run ended, and the second run's only step lasts 400 ms, so at 250 ms a leftover reset would
    // already have wiped the status.
    QTimer::singleShot(250, &pause, &QEventLoop::quit);
    pause.exec();
    EXPECT_EQ(view.chatEvalStatus(), QStringLiteral("Asking 1/1\u2026"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.chatEvalRunning(); }));
    // The second run then clears its own status after its own delay.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.chatEvalStatus(); }));
    EXPECT_EQ(chatButton->text(), QStringLiteral("Run chat eval"));
}

TEST_F(EvalFixture, WarmingShowsItsOutcomeThenClears) {
    QPushButton* warm = view.findChild<QPushButton*>(QStringLiteral("warmSpeechModel"));
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(warm->text(), QStringLiteral("Warm speech model now"));
    view.setWarmStatusResetDelay(50);
    int calls = 0;
    // Whatever text the warm-up returns becomes the button's label, a failure included. The 20 ms
    // wait leaves time for a second press while the first is still going.
    view.setSpeechWarmUp([&calls]() -> QCoro::Task<QString> {
        ++calls;
        QTimer timer;
        timer.start(20);
        co_await timer;
        co_return QStringLiteral("Warm failed: the speech model did not load");
    });
    warm->click();
    // The status changes within the click itself, before the event loop turns again.
    EXPECT_EQ(view.warmStatus(), QStringLiteral("Warming\u2026"));
    EXPECT_FALSE(warm->isEnabled());
    view.warmModelNow();  // a second press while warming does nothing
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.warmRunning(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(warm->text(), QStringLiteral("Warm failed: the speech model did not load"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !view.warmStatus(); }));
    EXPECT_EQ(warm->text(), QStringLiteral("Warm speech model now"));
}

}  // namespace
