// After the meeting, with the real parts: speech played into the private
// sound server is transcribed live, and the far end's two voices numbered
// while it records; the stop stores the note, the whole far-end recording is
// diarized and its voices embedded for the voice memory, and the real
// summariser, over the loopback language-model service, gives the note its
// summary and the title taken from it.
#include "MeetingRoadSetup.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/SummaryPrompt.h"
#include "speakers/VoiceModelProvider.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

const QString kModelAnswer = QStringLiteral("### Launch date agreed\n\n- Ship on Friday\n- Ana sends the report");

// The far end: two voices in turns of two sentences each, every sentence one
// the engine recognises in that voice, and each voice well under the 20 s of
// clean speech a voice vector needs.
const QStringList kFarEndVoices{QStringLiteral("en-us+klatt"), QStringLiteral("en-us+f2")};
const QStringList kFarEndTurns{QStringLiteral("see you next week, the project is on track"),
                               QStringLiteral("thank you all for coming, we can talk about it tomorrow"),
                               QStringLiteral("the budget for next year is ready, see you next week"),
                               QStringLiteral("the meeting is over, thank you all for coming")};

bool anyFarEndLineNumbered(const Session& note) {
    return std::any_of(note.segments.begin(), note.segments.end(), [](const Session::Segment& s) {
        return s.track == Track::them && s.speakerId && *s.speakerId >= 0;
    });
}

QStringList farEndAudioLeft(const QString& folder) {
    return QDir(sessions::SessionStore::applicationFolder(folder) + QStringLiteral("/them-audio"))
        .entryList({QStringLiteral("*.pcm")}, QDir::Files);
}

// The user's message of a recorded chat completion: the transcript and what goes with it.
QString userMessageOf(const QByteArray& body) {
    for (const QJsonValue& m : QJsonDocument::fromJson(body).object().value(QStringLiteral("messages")).toArray())
        if (m.toObject().value(QStringLiteral("role")).toString() == QStringLiteral("user"))
            return m.toObject().value(QStringLiteral("content")).toString();
    return {};
}

TEST(AfterMeeting, SpokenMeetingIsStoredNumberedWithItsSummaryAndTitle) {
    testsupport::TempDir speech;
    testsupport::TempDir data;
    // "them" starts later and ends later, so the two overlap.
    const meetingroad::SpokenTrack you =
        meetingroad::spokenTrack(meetingroad::youSentences(), 1.5, 1.5, 1.5, speech.path(), "you");
    const meetingroad::SpokenTrack them =
        meetingroad::spokenTurns(kFarEndTurns, kFarEndVoices, 2.5, 1.5, 2.0, speech.path(), "them");
    ASSERT_FALSE(you.pcm.isEmpty() || them.pcm.isEmpty()) << "espeak-ng or sox failed";

    fakes::FakeLlmServer fake;
    fake.chatReplies = {fakes::FakeLlmServer::ChatReply{.text = kModelAnswer}};
    core::InMemorySettings settings;
    settings.set(core::setting::voiceMemoryEnabled, true);
    AppState::Dependencies d = meetingroad::roadDependencies(data.path(), settings, meetingroad::plainEnvironment());
    d.attestedConfig = llmtest::configFor(fake);
    // The model shipped inside the program: nothing is downloaded.
    speakers::VoiceModelSources voiceModelFiles;
    voiceModelFiles.root = data.file(QStringLiteral("models"));
    voiceModelFiles.hubBase = QUrl();
    d.voiceModel = std::make_shared<speakers::VoiceModelProvider>(voiceModelFiles);
    d.sessionToken = [] { return std::optional<QString>(QStringLiteral("road-session-token")); };
    std::unique_ptr<AppState> state = meetingroad::roadState(std::move(d));
    ASSERT_TRUE(state->live().useRealSTT());
    ASSERT_EQ(state->live().transcriptionEngine(nullptr), transcription::TranscriptionEngine::onDevice);

    // What happened after the stop, in order.
    QStringList events;
    QObject::connect(&state->live(), &app::LiveMeeting::isFinalizingChanged, state.get(), [&] {
        if (!state->live().isFinalizing()) events.append(QStringLiteral("finalised"));
    });
    QObject::connect(&state->library(), &app::Library::sessionUpdated, state.get(), [&](const QString& id) {
        const app::SessionSnapshot note = state->library().session(id);
        if (note && note->summary && !events.contains(QStringLiteral("summary")))
            events.append(QStringLiteral("summary"));
    });

    // The live loop numbered a far-end line while the meeting recorded.
    bool numberedLive = false;
    QObject::connect(&state->live(), &app::LiveMeeting::activeSessionChanged, state.get(), [&] {
        const app::SessionSnapshot& live = state->live().activeSession();
        if (live && !numberedLive) numberedLive = anyFarEndLineNumbered(*live);
    });
    testsupport::LogLines log;

    std::unique_ptr<pulsetest::Player> youPlayer;
    std::unique_ptr<pulsetest::Player> themPlayer;
    QObject::connect(&state->live(), &app::LiveMeeting::micStatusChanged, state.get(), [&] {
        if (!youPlayer && state->live().micStatus() == capture::CaptureStatus::capturing)
            youPlayer = std::make_unique<pulsetest::Player>(you.wav, QStringLiteral("micfeed"));
    });
    QObject::connect(&state->live(), &app::LiveMeeting::systemAudioStatusChanged, state.get(), [&] {
        if (!themPlayer && state->live().systemAudioStatus() == capture::SystemAudioStatus::capturing)
            themPlayer = std::make_unique<pulsetest::Player>(them.wav, QStringLiteral("meet"));
    });

    // An application-chosen title, which the summary's heading replaces.
    state->live().startSession(QStringLiteral("Zoom meeting"), capture::SystemAudioTapTarget::systemWide(),
                               std::nullopt, std::nullopt, false);
    ASSERT_TRUE(state->live().activeSession());
    ASSERT_TRUE(testsupport::waitUntil([&] { return youPlayer && themPlayer; }, 30000))
        << "capture did not start: mic " << capture::rawValue(state->live().micStatus()).toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !youPlayer->isRunning() && !themPlayer->isRunning(); }, 120000));
    // A pass runs at least every 86.4 s: one over the whole far end comes within that.
    EXPECT_TRUE(testsupport::waitUntil([&] { return numberedLive; }, 100000));

    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }, 120000));
    const auto summarised = [&] {
        const app::SessionList& notes = state->library().sessions();
        return state->library().summarizingSessionIDs().isEmpty() && notes.size() == 1 && notes.front()->summary;
    };
    const bool arrived = testsupport::waitUntil(summarised, 60000);
    const app::SessionSnapshot listed = state->library().sessions().value(0);
    ASSERT_TRUE(arrived) << "no summary; notes listed: " << state->library().sessions().size()
                         << ", error: " << (listed ? listed->summaryError.value_or("none").toStdString() : "-");
    // The after-meeting work ends by deleting the far-end audio.
    ASSERT_TRUE(testsupport::waitUntil([&] { return farEndAudioLeft(data.path()).isEmpty(); }, 120000));
    EXPECT_EQ(state->live().diarizationStatus(),
              transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::ready));
    EXPECT_EQ(log.count(QStringLiteral("Voice"), QStringLiteral("embedded 0 voice(s)")), 1)
        << log.messages(QStringLiteral("Voice")).join('\n').toStdString();
    state->flushJournal();
    state.reset();

    const std::vector<Session> notes = sessions::SQLiteSessionStore(data.path()).loadAll();
    ASSERT_EQ(notes.size(), 1u);
    const Session& note = notes.front();
    EXPECT_FALSE(meetingroad::wordsOf(note, Track::you).isEmpty());
    EXPECT_FALSE(meetingroad::wordsOf(note, Track::them).isEmpty());
    EXPECT_EQ(note.summary, llm::SummaryPrompt::normalizeMarkdown(kModelAnswer));
    EXPECT_EQ(note.title, "Launch date agreed");
    EXPECT_FALSE(note.titleEdited);
    EXPECT_FALSE(note.summaryError);

    ASSERT_EQ(fake.chatRequests().size(), 1);
    const QString sent = userMessageOf(fake.chatRequests().front().body);
    for (const Session::Segment& line : note.segments)
        EXPECT_TRUE(sent.contains(line.text.trimmed())) << "not sent: " << line.text.toStdString();

    EXPECT_EQ(events, (QStringList{QStringLiteral("finalised"), QStringLiteral("summary")}));
    EXPECT_FALSE(QFile::exists(sessions::ActiveSessionJournal(data.path()).fileURL()));

    // Every far-end line numbered, two voices, and what happened in the diagnostics.
    std::set<std::int64_t> numbers;
    for (const Session::Segment& line : note.segments) {
        if (line.track != Track::them) continue;
        EXPECT_GE(line.speakerId.value_or(-1), 0) << line.text.toStdString();
        numbers.insert(line.speakerId.value_or(-1));
    }
    const auto farEndLines = [&] {
        std::string out;
        for (const Session::Segment& line : note.segments)
            if (line.track == Track::them)
                out += QStringLiteral("%1–%2 #%3 %4\n")
                           .arg(line.startMs)
                           .arg(line.endMs)
                           .arg(line.speakerId.value_or(-1))
                           .arg(line.text)
                           .toStdString();
        return out;
    };
    EXPECT_EQ(numbers.size(), 2u) << farEndLines();
    const auto diagnosed = [&](const QString& start) {
        return std::any_of(note.diagnostics.begin(), note.diagnostics.end(),
                           [&](const QString& line) { return line.startsWith(start); });
    };
    EXPECT_TRUE(diagnosed(QStringLiteral("[end] Speakers: 2 found, "))) << note.diagnostics.join('\n').toStdString();
    EXPECT_TRUE(diagnosed(QStringLiteral("[end] Speaker clusters: ")));
    EXPECT_TRUE(farEndAudioLeft(data.path()).isEmpty());
}

}  // namespace
