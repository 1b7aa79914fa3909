// After the meeting, with the real parts: speech played into the private
// sound server is transcribed live, the stop stores the note, and the real
// summariser, over the loopback language-model service, gives it its summary
// and the title taken from it.
#include "MeetingRoadSetup.h"
#include "fakes/FakeLlmServer.h"
#include "llm/RuntimeTestSupport.h"
#include "llm/SummaryPrompt.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

const QString kModelAnswer = QStringLiteral("### Launch date agreed\n\n- Ship on Friday\n- Ana sends the report");

// The user's message of a recorded chat completion: the transcript and what goes with it.
QString userMessageOf(const QByteArray& body) {
    for (const QJsonValue& m : QJsonDocument::fromJson(body).object().value(QStringLiteral("messages")).toArray())
        if (m.toObject().value(QStringLiteral("role")).toString() == QStringLiteral("user"))
            return m.toObject().value(QStringLiteral("content")).toString();
    return {};
}

TEST(AfterMeeting, SpokenMeetingIsStoredWithItsSummaryAndTitle) {
    testsupport::TempDir speech;
    testsupport::TempDir data;
    // "them" starts later and ends later, so the two overlap.
    const meetingroad::SpokenTrack you =
        meetingroad::spokenTrack(meetingroad::youSentences(), 1.5, 1.5, 1.5, speech.path(), "you");
    const meetingroad::SpokenTrack them =
        meetingroad::spokenTrack(meetingroad::themSentences(), 2.5, 1.5, 2.0, speech.path(), "them");
    ASSERT_FALSE(you.pcm.isEmpty() || them.pcm.isEmpty()) << "espeak-ng or sox failed";

    fakes::FakeLlmServer fake;
    fake.chatReplies = {fakes::FakeLlmServer::ChatReply{.text = kModelAnswer}};
    core::InMemorySettings settings;
    AppState::Dependencies d = meetingroad::roadDependencies(data.path(), settings, meetingroad::plainEnvironment());
    d.attestedConfig = llmtest::configFor(fake);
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
    EXPECT_TRUE(QDir(sessions::SessionStore::applicationFolder(data.path()) + QStringLiteral("/them-audio"))
                    .entryList({QStringLiteral("*.pcm")}, QDir::Files)
                    .isEmpty());
}

}  // namespace
