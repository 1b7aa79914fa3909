// A meeting recorded from end to end with the real parts: speech played into
// the private sound server reaches the capture, the on-device engine
// transcribes both tracks live, and a stop leaves one stored note. And a
// recording killed outright comes back from its journal at the next launch.
#include "MeetingRoadSetup.h"
#include "capture/ThemAudioStore.h"
#include "core/Clock.h"
#include "support/TestSupport.h"
#include "transcription/OnDeviceSpeechModel.h"
#include "transcription/OnDeviceTranscriber.h"

#include <QDir>
#include <QProcess>
#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

// Present in the re-executed child of the kill test: the folder it records into.
constexpr char kKillChildFolderKey[] = "QUILLMERE_ROAD_KILL_CHILD";
// In that folder: "<line text>\t<monotonic ms>" for each line as it reached the note.
constexpr char kArrivalsFile[] = "arrivals.tsv";
// What a kill may lose: the last 2 s.
constexpr qint64 kMayLoseMs = 2000;
const QString kTypedNotes = QStringLiteral("- agree on the launch date\n- ask about the budget");

// The audio the capture handed over for one track, from its dump.
QByteArray capturedPcm(const QString& dumpFolder, Track track) {
    const QStringList files =
        QDir(dumpFolder).entryList({QStringLiteral("quillmere-*-%1.wav").arg(Session::rawValue(track))}, QDir::Files);
    QFile file(dumpFolder + QStringLiteral("/") + files.value(0));
    if (files.size() != 1 || !file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().mid(44);
}

// The opening phrase: from the first sound to the last one before half a
// second without any, in seconds of the audio.
struct Opening {
    double start = -1;
    double end = -1;
    double seconds() const { return end - start; }
};

Opening openingOf(const QByteArray& pcm) {
    constexpr int kSound = 600;
    constexpr qsizetype kPause = 8000;
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
        if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + i)) < kSound) {
            if (last >= 0 && i / 2 - last > kPause) break;
            continue;
        }
        if (first < 0) first = i / 2;
        last = i / 2;
    }
    return {static_cast<double>(first) / 16000.0, static_cast<double>(last) / 16000.0};
}

// The words of one track's lines that start at `fromMs` or later, in the order said.
QStringList wordsFrom(const Session& session, Track track, qint64 fromMs) {
    std::vector<Session::Segment> lines;
    for (const Session::Segment& s : session.segments)
        if (s.track == track && s.startMs >= fromMs) lines.push_back(s);
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
    QStringList words;
    for (const Session::Segment& s : lines) words += sttfixtures::words(s.text);
    return words;
}

// What the engine finds when fed the tracks' audio directly, at full speed.
Session transcribeDirectly(const QByteArray& youPcm, const QByteArray& themPcm) {
    auto model = std::make_shared<transcription::OnDeviceSpeechModel>(
        transcription::SttEngineRequest{transcription::SttEngine::pocketSphinxEnUS, {}});
    auto transcriber = transcription::OnDeviceTranscriber::create(model);
    std::mutex mutex;
    std::vector<Session::Segment> segments;
    auto feed = [&](const QByteArray& pcm, Track track) {
        for (const capture::AudioChunk& c : sttfixtures::chunks(pcm, track))
            transcriber->accept(c, [&](const Session::Segment& s) {
                std::lock_guard lock(mutex);
                segments.push_back(s);
            });
    };
    // The engine opens its streams with the event loop running, so the feeding
    // and the drain run beside it.
    std::atomic<bool> drained = false;
    std::thread worker([&] {
        std::thread a([&] { feed(youPcm, Track::you); });
        std::thread b([&] { feed(themPcm, Track::them); });
        a.join();
        b.join();
        // A finish drops audio still waiting for its stream to open.
        const auto open = [&] {
            const transcription::SttStats st = transcriber->stats();
            return st.you.streamState == transcription::SttStreamState::live &&
                   st.them.streamState == transcription::SttStreamState::live;
        };
        for (int i = 0; i < 6000 && !open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        transcriber->finish();
        transcriber->waitUntilDrained();
        drained = true;
    });
    testsupport::waitUntil([&] { return drained.load(); }, 300000);
    worker.join();
    std::lock_guard lock(mutex);
    Session all;
    all.segments = segments;
    return all;
}

std::vector<Session> storedNotes(const QString& folder) { return sessions::SQLiteSessionStore(folder).loadAll(); }

QString journalFile(const QString& folder) { return sessions::ActiveSessionJournal(folder).fileURL(); }

QStringList farEndFiles(const QString& folder) {
    return QDir(sessions::SessionStore::applicationFolder(folder) + QStringLiteral("/them-audio"))
        .entryList({QStringLiteral("*.pcm")}, QDir::Files);
}

TEST(MeetingRoad, BothTracksOfASpokenMeetingEndUpInTheStoredNote) {
    testsupport::TempDir speech;
    testsupport::TempDir data;
    // "them" starts later and ends later, so the two overlap and the far end
    // plays until the stop.
    const meetingroad::SpokenTrack you =
        meetingroad::spokenTrack(meetingroad::youSentences(), 1.5, 1.5, 1.5, speech.path(), "you");
    meetingroad::SpokenTrack them =
        meetingroad::spokenTrack(meetingroad::themSentences(), 2.5, 1.5, 2.0, speech.path(), "them");
    ASSERT_FALSE(you.pcm.isEmpty() || them.pcm.isEmpty()) << "espeak-ng or sox failed";
    if (them.seconds < you.seconds + 1.0)
        them = meetingroad::spokenTrack(meetingroad::themSentences(), 2.5, 1.5, you.seconds - them.seconds + 3.0,
                                        speech.path(), "them");
    ASSERT_GE(them.seconds, you.seconds + 1.0);

    core::InMemorySettings settings;
    std::optional<app::FinishedRecording> handedOver;
    std::optional<double> farEndSeconds;
    std::optional<double> farEndOnset;
    const auto afterMeeting = [&](const app::FinishedRecording& finished) -> std::optional<QFuture<void>> {
        handedOver = finished;
        if (finished.farEndFile) {
            farEndSeconds = capture::ThemAudioStore::seconds(*finished.farEndFile);
            if (farEndSeconds) {
                const std::optional<QByteArray> pcm =
                    capture::ThemAudioStore::readWindow(*finished.farEndFile, 0, *farEndSeconds);
                if (pcm) farEndOnset = sttfixtures::onsetSeconds(*pcm);
            }
            capture::ThemAudioStore::consume(*finished.farEndFile);
        }
        return std::nullopt;
    };
    // The capture keeps a copy of what it hands over.
    testsupport::TempDir dumps;
    QProcessEnvironment env = meetingroad::plainEnvironment();
    env.insert(QStringLiteral("QUILLMERE_DUMP_AUDIO"), dumps.path());
    std::unique_ptr<AppState> state = meetingroad::roadState(data.path(), settings, env, {}, afterMeeting);
    ASSERT_EQ(state->live().transcriptionEngine(nullptr), transcription::TranscriptionEngine::onDevice);

    // Each track's speech starts as soon as its capture runs.
    meetingroad::TrackPlayers players;
    meetingroad::playWhenCapturing(*state, players, you.wav, them.wav);

    state->live().startSession(QStringLiteral("E2E"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                               std::nullopt, false);
    ASSERT_TRUE(state->live().activeSession());
    ASSERT_TRUE(testsupport::waitUntil([&] { return players.started(); }, 30000))
        << "capture did not start: mic " << capture::rawValue(state->live().micStatus()).toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return players.finished(); }, 120000));
    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }, 120000));
    state->flushJournal();

    // Nothing said once the capture ran is missing from what it handed over:
    // the opening phrase is whole.
    const QByteArray capturedYou = capturedPcm(dumps.path(), Track::you);
    const QByteArray capturedThem = capturedPcm(dumps.path(), Track::them);
    ASSERT_FALSE(capturedYou.isEmpty() || capturedThem.isEmpty());
    const Opening opening = openingOf(capturedYou);
    const Opening played = openingOf(you.pcm);
    EXPECT_NEAR(opening.seconds(), played.seconds(), 0.1) << "captured " << opening.start << "–" << opening.end
                                                          << " s, played " << played.start << "–" << played.end << " s";
    // Which words come out depends on where the speech falls in the decoder's
    // frames and pieces, and so on the moment the capture started: the live
    // words are compared with a decode of the very audio that was captured.
    const Session direct = transcribeDirectly(capturedYou, capturedThem);

    const std::vector<Session> notes = storedNotes(data.path());
    ASSERT_EQ(notes.size(), 1u);
    const Session& note = notes.front();
    EXPECT_EQ(note.title, "E2E");
    const QStringList heardYou = meetingroad::wordsOf(note, Track::you);
    const QStringList heardThem = meetingroad::wordsOf(note, Track::them);
    // The warm-up phrase is left out of the "you" track: the far end says it
    // too, a second later, and the echo filter may take it for its echo.
    const qint64 afterWarmUpMs = std::llround((opening.end + 0.5) * 1000);
    const QStringList liveYou = wordsFrom(note, Track::you, afterWarmUpMs);
    const QStringList directYou = wordsFrom(direct, Track::you, afterWarmUpMs);
    const QStringList liveThem = wordsFrom(note, Track::them, 0);
    const QStringList directThem = wordsFrom(direct, Track::them, 0);
    const auto report = [&] {
        return "live you: " + heardYou.join(' ').toStdString() + "\nlive them: " + heardThem.join(' ').toStdString() +
               "\ndirect you: " + meetingroad::wordsOf(direct, Track::you).join(' ').toStdString() +
               "\ndirect them: " + directThem.join(' ').toStdString();
    };
    ASSERT_FALSE(heardYou.isEmpty()) << report();
    ASSERT_FALSE(heardThem.isEmpty()) << report();
    // Live, every word of the captured audio reached the note.
    EXPECT_EQ(liveYou, directYou) << report();
    EXPECT_EQ(liveThem, directThem) << report();
    EXPECT_GE(sttfixtures::matchedWords(you.expected, heardYou) * 2, you.expected.size()) << report();
    EXPECT_GE(sttfixtures::matchedWords(them.expected, heardThem) * 2, them.expected.size()) << report();
    EXPECT_FALSE(QFile::exists(journalFile(data.path())));

    ASSERT_TRUE(handedOver);
    EXPECT_EQ(handedOver->id, note.id);
    EXPECT_TRUE(handedOver->onDevice);
    EXPECT_FALSE(handedOver->resumed);
    ASSERT_TRUE(handedOver->farEndFile);
    ASSERT_TRUE(farEndSeconds && farEndOnset);
    // The recording of the sink may begin before the player sounds (PipeWire
    // records its silence from the start): line the two up on the first sound.
    const double lateStart = *farEndOnset - sttfixtures::onsetSeconds(them.pcm);
    EXPECT_NEAR(*farEndSeconds - lateStart, them.seconds, 1.0) << "far-end file of " << *farEndSeconds << " s";
    EXPECT_TRUE(farEndFiles(data.path()).isEmpty());
}

// The child: records with the demo script, adds a few more lines, types
// notes, and waits to be killed.
void recordUntilKilled(const QString& folder) {
    core::InMemorySettings settings;
    QProcessEnvironment env = meetingroad::plainEnvironment();
    env.insert(QString::fromLatin1(transcription::MuseConfig::kStubKey), QStringLiteral("1"));
    std::unique_ptr<AppState> state = meetingroad::roadState(folder, settings, env);
    ASSERT_EQ(state->live().transcriptionEngine(nullptr), transcription::TranscriptionEngine::stub);
    state->live().startSession(QStringLiteral("Killed"), capture::SystemAudioTapTarget::systemWide(), std::nullopt,
                               std::nullopt, false);
    ASSERT_TRUE(state->live().activeSession());
    // The demo script's four lines, then three of our own.
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() >= 4; }, 60000));
    for (int i = 0; i < 3; ++i) {
        Session::Segment line;
        line.track = i % 2 == 0 ? Track::them : Track::you;
        line.speaker = line.track == Track::them ? QStringLiteral("Them") : QStringLiteral("You");
        line.startMs = 20000 + i * 2000;
        line.endMs = line.startMs + 1500;
        line.text = QStringLiteral("extra line %1").arg(i);
        state->live().deliverSegment(line);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return state->live().activeSession()->segments.size() >= 7; }, 30000));
    // Typed a few keystrokes at a time; the pause after the last one saves them to the journal.
    const QString id = state->live().activeSession()->id;
    for (qsizetype typed = 10; typed < kTypedNotes.size(); typed += 10) {
        state->library().updateNotes(kTypedNotes.left(typed), id);
        testsupport::waitUntil([] { return false; }, 100);
    }
    state->library().updateNotes(kTypedNotes, id);
    // After a pause long enough for the notes' own save, two more lines that
    // the throttle does not write, each noted with the moment it reached the
    // note (the system clock's monotonic time, which the parent reads too).
    testsupport::waitUntil([] { return false; }, 1500);
    QFile arrivals(folder + QStringLiteral("/") + QString::fromLatin1(kArrivalsFile));
    ASSERT_TRUE(arrivals.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QSet<QString> seen;
    for (const Session::Segment& s : state->live().activeSession()->segments) seen.insert(s.text);
    QObject::connect(&state->live(), &app::LiveMeeting::activeSessionChanged, state.get(), [&] {
        if (!state->live().activeSession()) return;
        for (const Session::Segment& s : state->live().activeSession()->segments) {
            if (seen.contains(s.text)) continue;
            seen.insert(s.text);
            arrivals.write(QStringLiteral("%1\t%2\n").arg(s.text).arg(core::Clock::system().monotonicMs()).toUtf8());
        }
    });
    for (int i = 0; i < 2; ++i) {
        Session::Segment line;
        line.track = Track::you;
        line.speaker = QStringLiteral("You");
        line.startMs = 40000 + i * 700;
        line.endMs = line.startMs + 600;
        line.text = QStringLiteral("late line %1").arg(i);
        state->live().deliverSegment(line);
        testsupport::waitUntil([] { return false; }, 500);
    }
    // Runs until the parent kills it, or gives up once the parent is gone.
    const pid_t parent = getppid();
    testsupport::waitUntil([&] { return getppid() != parent; }, 120000);
}

TEST(MeetingRoad, ARecordingKilledOutrightComesBackAtTheNextLaunch) {
    const QString childFolder = qEnvironmentVariable(kKillChildFolderKey);
    if (!childFolder.isEmpty()) {
        recordUntilKilled(childFolder);
        return;
    }

    testsupport::TempDir data;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kKillChildFolderKey), data.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MeetingRoad.ARecordingKilledOutrightComesBackAtTheNextLaunch")});
    ASSERT_TRUE(child.waitForStarted());

    const sessions::ActiveSessionJournal journal(data.path());
    const bool journalled = testsupport::waitUntil(
        [&] {
            const std::optional<Session> s = journal.load();
            return s && s->segments.size() >= 5 && s->notes == kTypedNotes;
        },
        90000);
    // The kill comes a while after the late lines.
    QFile arrivals(data.file(QString::fromLatin1(kArrivalsFile)));
    testsupport::waitUntil(
        [&] {
            QFile f(arrivals.fileName());
            return f.open(QIODevice::ReadOnly) && f.readAll().count("late line") == 2;
        },
        30000);
    testsupport::waitUntil([] { return false; }, kMayLoseMs + 700);
    const qint64 killedAt = core::Clock::system().monotonicMs();
    if (child.state() != QProcess::NotRunning) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished(30000);
    ASSERT_TRUE(journalled) << "the child never journalled five lines and its notes";
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    const std::optional<Session> journalledSession = journal.load();
    ASSERT_TRUE(journalledSession);
    // Every line that reached the note more than the journal's lag before the kill survived it.
    QSet<QString> journalledLines;
    for (const Session::Segment& s : journalledSession->segments) journalledLines.insert(s.text);
    ASSERT_TRUE(arrivals.open(QIODevice::ReadOnly));
    int lateLines = 0;
    for (const QByteArray& row : arrivals.readAll().split('\n')) {
        const QList<QByteArray> fields = row.split('\t');
        if (fields.size() != 2) continue;
        const QString text = QString::fromUtf8(fields[0]);
        const qint64 arrivedAt = fields[1].toLongLong();
        if (text.startsWith(QStringLiteral("late line"))) ++lateLines;
        if (killedAt - arrivedAt > kMayLoseMs) {
            EXPECT_TRUE(journalledLines.contains(text))
                << text.toStdString() << " reached the note " << killedAt - arrivedAt << " ms before the kill";
        }
    }
    EXPECT_EQ(lateLines, 2);
    ASSERT_FALSE(farEndFiles(data.path()).isEmpty()) << "the killed recording's far-end file is gone";

    // The next launch: the constructor brings the note back from the journal.
    core::InMemorySettings settings;
    std::unique_ptr<AppState> relaunched =
        meetingroad::roadState(data.path(), settings, meetingroad::plainEnvironment());
    ASSERT_EQ(relaunched->library().sessions().size(), 1);
    EXPECT_EQ(relaunched->library().sessions().front()->id, journalledSession->id);

    const std::vector<Session> notes = storedNotes(data.path());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes.front().id, journalledSession->id);
    EXPECT_EQ(notes.front().segments, journalledSession->segments);
    EXPECT_GE(notes.front().segments.size(), 5u);
    EXPECT_EQ(notes.front().notes, kTypedNotes);
    EXPECT_FALSE(QFile::exists(journalFile(data.path())));

    capture::ThemAudioStore::sweepAll(sessions::SessionStore::applicationFolder(data.path()));
    EXPECT_TRUE(farEndFiles(data.path()).isEmpty());
}

}  // namespace
