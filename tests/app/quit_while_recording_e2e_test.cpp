// The program itself, recording a meeting it was asked about on the desktop,
// is told to quit while speech is still being recognised: the note it leaves
// in the store is whole, with its lines and its end; or, when the recogniser
// is too far behind for the quit's bound, the next launch stores it ended,
// saying its last speech is missing.
#include "MeetingRoadSetup.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeNotificationServer.h"
#include "sessions/ActiveSessionJournal.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

using sessions::Session;

const QByteArray kQuitStarted = "Quillmere " QUILLMERE_VERSION " started";
constexpr int kQuitStartMs = 60000;

// The program with its stderr collected.
struct RecordingProgram {
    QProcess process;
    QByteArray errors;

    explicit RecordingProgram(const QProcessEnvironment& environment) {
        process.setProgram(QStringLiteral(QUILLMERE_PROGRAM));
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
    }
    ~RecordingProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    bool waitFor(const QByteArray& text, int timeoutMs = kQuitStartMs) {
        testsupport::waitUntil([&] { return errors.contains(text) || process.state() == QProcess::NotRunning; },
                               timeoutMs);
        return errors.contains(text);
    }
    std::string log() const { return errors.toStdString(); }
};

// A session token in the test keyring, as signing in leaves it (valid for a
// month); taken out again at the end.
struct SignedInKeyring {
    bool stored = false;
    SignedInKeyring() {
        const auto b64 = [](const QByteArray& data) {
            return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        const QByteArray token =
            b64(R"({"alg":"HS256","typ":"JWT"})") + '.' +
            b64(R"({"userId":"quit-user","email":"quit@example.com","exp":)" + QByteArray::number(expires) + '}') +
            ".c2ln";
        QProcess store;
        store.start(QStringLiteral("secret-tool"),
                    {QStringLiteral("store"), QStringLiteral("--label=Quillmere session"), QStringLiteral("service"),
                     QStringLiteral("ai.quillmere.roduzu.session"), QStringLiteral("account"),
                     QStringLiteral("token-server")});
        store.write(token);
        store.closeWriteChannel();
        stored = store.waitForFinished(10000) && store.exitCode() == 0;
    }
    ~SignedInKeyring() {
        QProcess::execute(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"),
                                                          QStringLiteral("ai.quillmere.roduzu.session"),
                                                          QStringLiteral("account"), QStringLiteral("token-server")});
    }
};

TEST(QuitWhileRecording, ASignalStoresTheWholeNoteBeforeTheProgramEnds) {
    testsupport::TempDir dir;
    const meetingroad::SpokenTrack you =
        meetingroad::spokenTrack(meetingroad::youSentences(), 1.0, 1.2, 0.2, dir.path(), QStringLiteral("you"));
    ASSERT_FALSE(you.pcm.isEmpty()) << "espeak-ng or sox failed";

    // On the session bus (each test here has one of its own): the program needs its keyring too.
    fakes::FakeNotificationServer notifications(fakes::FakeNotificationServer::defaultCapabilities(),
                                                fakes::FakeNotificationServer::Bus::session);
    ASSERT_TRUE(notifications.start());
    const QString data = dir.file(QStringLiteral("data"));
    QProcessEnvironment env = meetingroad::plainEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QUILLMERE_LOG_STDERR"), QStringLiteral("1"));
    // Someone signed in (against a loopback token server that answers nothing)
    // and past the first launch: otherwise recording is held back.
    fakes::FakeHttpServer tokenServer;
    ASSERT_TRUE(tokenServer.isListening());
    env.insert(QStringLiteral("QUILLMERE_TOKEN_SERVER_URL"), tokenServer.baseUrl().toString());
    // Speech recognised on this computer: the cloud relay is not among the fakes.
    env.insert(QStringLiteral("QUILLMERE_MUSE"), QStringLiteral("off"));
    const SignedInKeyring signedIn;
    ASSERT_TRUE(signedIn.stored);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("config/Quillmere"))));
    {
        QFile ini(dir.file(QStringLiteral("config/Quillmere/Quillmere.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nonboarding.completed.v1=true\n");
    }
    RecordingProgram program(env);
    program.process.start();
    ASSERT_TRUE(program.process.waitForStarted(10000));
    ASSERT_TRUE(program.waitFor(kQuitStarted)) << program.log();

    // A meeting application takes the microphone; the prompt is accepted.
    const QString zoom = dir.file(QStringLiteral("zoom"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/pacat"), zoom));
    QProcess meetingApp;
    meetingApp.setStandardOutputFile(QProcess::nullDevice());
    meetingApp.start(zoom, {QStringLiteral("--record"), QStringLiteral("--device=testmic")});
    ASSERT_TRUE(meetingApp.waitForStarted(10000));
    ASSERT_TRUE(notifications.waitForNotifies(1, kQuitStartMs)) << program.log();
    notifications.invokeAction(notifications.notifies()[0].id, QStringLiteral("accept"));
    ASSERT_TRUE(program.waitFor("mic status: capturing")) << program.log();

    // The last sentence has just been said when the signal comes.
    {
        pulsetest::Player speaker(you.wav, QStringLiteral("micfeed"));
        ASSERT_TRUE(speaker.waitForFinished(60000));
    }
    const auto quit = [](RecordingProgram& running) {
        ::kill(static_cast<pid_t>(running.process.processId()), SIGTERM);
        return testsupport::waitUntil([&] { return running.process.state() == QProcess::NotRunning; }, 60000);
    };
    ASSERT_TRUE(quit(program)) << program.log();
    meetingApp.kill();
    meetingApp.waitForFinished(10000);
    program.errors += program.process.readAllStandardError();
    EXPECT_EQ(program.process.exitStatus(), QProcess::NormalExit) << program.log();
    EXPECT_EQ(program.process.exitCode(), 0) << program.log();
    EXPECT_TRUE(program.errors.contains("quitting while recording")) << program.log();

    const QStringList lastSentence = sttfixtures::words(meetingroad::youSentences().back());
    std::vector<Session> notes = sessions::SQLiteSessionStore(data).loadAll();
    // A recogniser far behind the speech (a loaded machine) may not catch up
    // within the quit's 20 s: the note then waits in the crash journal, says
    // its last speech is missing, and the next launch stores it. Behind by
    // less than the 10 s that logs a backlog, a recogniser slowed to under
    // half speed still misses the bound, so the program's own word decides.
    const bool cutShort = notes.empty() && program.errors.contains("quitting before note ");
    // Which way this run went, in the test's report.
    ::testing::Test::RecordProperty("quit", cutShort ? "cut short, stored at the next launch" : "stored");
    if (cutShort) {
        RecordingProgram relaunched(env);
        relaunched.process.start();
        ASSERT_TRUE(relaunched.process.waitForStarted(10000));
        ASSERT_TRUE(relaunched.waitFor(kQuitStarted)) << relaunched.log();
        ASSERT_TRUE(quit(relaunched)) << relaunched.log();
        notes = sessions::SQLiteSessionStore(data).loadAll();
    }
    ASSERT_EQ(notes.size(), 1u) << program.log();
    const Session& note = notes.front();
    EXPECT_TRUE(note.endedAt) << program.log();
    const QStringList heard = meetingroad::wordsOf(note, Session::Track::you);
    const bool saysMissing = std::any_of(note.diagnostics.cbegin(), note.diagnostics.cend(), [](const QString& line) {
        return line.contains(QStringLiteral("Quit: speech recognition had not caught up"));
    });
    EXPECT_EQ(saysMissing, cutShort) << note.diagnostics.join('\n').toStdString();
    if (cutShort) {
        EXPECT_FALSE(heard.isEmpty()) << program.log();
    } else {
        EXPECT_GE(sttfixtures::matchedWords(you.expected, heard) * 2, you.expected.size())
            << heard.join(' ').toStdString() << "\n"
            << program.log();
        // The last sentence too: it was still being recognised when the signal came.
        EXPECT_GE(sttfixtures::matchedWords(lastSentence, heard) * 2, lastSentence.size())
            << heard.join(' ').toStdString() << "\n"
            << program.log();
    }
    EXPECT_FALSE(QFile::exists(sessions::ActiveSessionJournal(data).fileURL()));
}

}  // namespace
