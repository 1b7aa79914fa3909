// After the meeting, with the real parts: speech played into the private
// sound server is transcribed live, and the far end's two voices numbered
// while it records; the stop stores the note, the whole far-end recording is
// diarized and its voices embedded for the voice memory; then the real chat
// service asks the loopback language-model service who spoke, and the real
// summariser, with the names already in the transcript, gives the note its
// summary and the title taken from it.
#include "AfterMeetingFakeModel.h"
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

using aftermeeting::isNamingRequest;
using aftermeeting::kSummaryAnswer;
using aftermeeting::messageOf;
using app::AppState;
using sessions::Session;
using Track = Session::Track;

namespace {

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

QJsonObject bodyOf(const fakes::RecordedRequest& request) { return QJsonDocument::fromJson(request.body).object(); }

sessions::Participant invitee(const QString& name, const QString& email) {
    sessions::Participant p;
    p.name = name;
    p.email = email;
    p.rsvp = sessions::Participant::RSVP::accepted;
    return p;
}

TEST(AfterMeeting, SpokenMeetingIsDiarizedNamedSummarisedAndTitled) {
    testsupport::TempDir speech;
    testsupport::TempDir data;
    // "them" starts later and ends later, so the two overlap.
    const meetingroad::SpokenTrack you =
        meetingroad::spokenTrack(meetingroad::youSentences(), 1.5, 1.5, 1.5, speech.path(), "you");
    const meetingroad::SpokenTrack them =
        meetingroad::spokenTurns(kFarEndTurns, kFarEndVoices, 2.5, 1.5, 2.0, speech.path(), "them");
    ASSERT_FALSE(you.pcm.isEmpty() || them.pcm.isEmpty()) << "espeak-ng or sox failed";

    fakes::FakeLlmServer fake;
    fake.responder = aftermeeting::namingOrSummary;
    core::InMemorySettings settings;
    settings.set(core::setting::voiceMemoryEnabled, true);
    AppState::Dependencies d = meetingroad::roadDependencies(data.path(), settings, meetingroad::plainEnvironment());
    // The production summariser, chat service and speaker naming all talk to the fake.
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
    ASSERT_TRUE(state->meetingChat().attributionAsk());

    // What happened after the stop, in order.
    QStringList events;
    QObject::connect(&state->live(), &app::LiveMeeting::isFinalizingChanged, state.get(), [&] {
        if (!state->live().isFinalizing()) events.append(QStringLiteral("stored"));
    });
    QObject::connect(&fake.http(), &fakes::FakeHttpServer::requestReceived, state.get(),
                     [&](const fakes::RecordedRequest& r) {
                         if (r.path.endsWith(QStringLiteral("/chat/completions")))
                             events.append(isNamingRequest(bodyOf(r)) ? QStringLiteral("naming request")
                                                                      : QStringLiteral("summary request"));
                     });

    // The live loop numbered a far-end line while the meeting recorded.
    bool numberedLive = false;
    QObject::connect(&state->live(), &app::LiveMeeting::activeSessionChanged, state.get(), [&] {
        const app::SessionSnapshot& live = state->live().activeSession();
        if (live && !numberedLive) numberedLive = anyFarEndLineNumbered(*live);
    });
    testsupport::LogLines log;
    meetingroad::TrackPlayers players;
    meetingroad::playWhenCapturing(*state, players, you.wav, them.wav);

    // No calendar event: the title stays the application's own, which the
    // summary's heading replaces. The invitees come as the attendee editor adds them.
    state->live().startSession(QStringLiteral("Zoom meeting"), capture::SystemAudioTapTarget::systemWide(),
                               std::nullopt, std::nullopt, false);
    ASSERT_TRUE(state->live().activeSession());
    state->live().updateActiveSession([](Session& s) {
        s.participants = {invitee(QStringLiteral("Ada Park"), QStringLiteral("ada@example.org")),
                          invitee(QStringLiteral("Ben Cole"), QStringLiteral("ben@example.org"))};
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return players.started(); }, 30000))
        << "capture did not start: mic " << capture::rawValue(state->live().micStatus()).toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return players.finished(); }, 120000));
    // A pass runs at least every 86.4 s: one over the whole far end comes within that.
    EXPECT_TRUE(testsupport::waitUntil([&] { return numberedLive; }, 100000));

    state->live().stopSession();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !state->live().isFinalizing(); }, 120000));
    const auto summarised = [&] {
        const app::SessionList& notes = state->library().sessions();
        return state->library().summarizingSessionIDs().isEmpty() && notes.size() == 1 && notes.front()->summary;
    };
    const bool arrived = testsupport::waitUntil(summarised, 90000);
    const app::SessionSnapshot listed = state->library().sessions().value(0);
    ASSERT_TRUE(arrived) << "no summary; notes listed: " << state->library().sessions().size()
                         << ", error: " << (listed ? listed->summaryError.value_or("none").toStdString() : "-") << "\n"
                         << (listed ? listed->diagnostics.join('\n').toStdString() : "");
    // The after-meeting work ends by deleting the far-end audio.
    ASSERT_TRUE(testsupport::waitUntil([&] { return farEndAudioLeft(data.path()).isEmpty(); }, 90000));
    EXPECT_EQ(state->live().diarizationStatus(),
              transcription::DiarizationStatus::of(transcription::DiarizationStatus::Kind::ready));
    EXPECT_EQ(log.count(QStringLiteral("Voice"), QStringLiteral("embedded 0 voice(s)")), 1)
        << log.messages(QStringLiteral("Voice")).join('\n').toStdString();
    // The whole recording's two voices, said whether or not the live passes
    // had already numbered every far-end line as the whole recording does.
    QStringList afterMeeting = log.messages(QStringLiteral("Diarize"));
    afterMeeting.removeIf([](const QString& line) { return !line.startsWith(QStringLiteral("after the meeting: ")); });
    ASSERT_EQ(afterMeeting.size(), 1) << log.messages(QStringLiteral("Diarize")).join('\n').toStdString();
    EXPECT_TRUE(afterMeeting[0].startsWith(QStringLiteral("after the meeting: 2 speaker(s) found, ")))
        << afterMeeting[0].toStdString();
    const bool relabelled = afterMeeting[0].endsWith(QStringLiteral("the note relabelled"));
    state->flushJournal();
    state.reset();

    const std::vector<Session> notes = sessions::SQLiteSessionStore(data.path()).loadAll();
    ASSERT_EQ(notes.size(), 1u);
    const Session& note = notes.front();
    EXPECT_FALSE(meetingroad::wordsOf(note, Track::you).isEmpty());
    EXPECT_FALSE(meetingroad::wordsOf(note, Track::them).isEmpty());
    const auto farEndLines = [&] {
        std::string out;
        for (const Session::Segment& line : note.segments)
            if (line.track == Track::them)
                out += QStringLiteral("%1–%2 #%3 %4: %5\n")
                           .arg(line.startMs)
                           .arg(line.endMs)
                           .arg(line.speakerId.value_or(-1))
                           .arg(line.speaker, line.text)
                           .toStdString();
        return out;
    };

    // 1. Two far-end voices, the named one's lines reading "Ada Park".
    std::set<std::int64_t> numbers;
    for (const Session::Segment& line : note.segments) {
        if (line.track != Track::them) continue;
        EXPECT_GE(line.speakerId.value_or(-1), 0) << line.text.toStdString();
        numbers.insert(line.speakerId.value_or(-1));
    }
    EXPECT_EQ(numbers.size(), 2u) << farEndLines();
    // 2. Named from the transcript, applied without asking.
    const auto ada = std::find_if(note.speakerAttributions.cbegin(), note.speakerAttributions.cend(),
                                  [](const sessions::SpeakerAttribution& a) { return a.name == "Ada Park"; });
    ASSERT_NE(ada, note.speakerAttributions.cend()) << farEndLines();
    EXPECT_EQ(ada->source, sessions::SpeakerAttribution::Source::transcript);
    EXPECT_EQ(ada->state, sessions::SpeakerAttribution::State::automatic);
    int adasLines = 0;
    for (const Session::Segment& line : note.segments) {
        if (line.track != Track::them || line.speakerId != ada->speakerId) continue;
        EXPECT_EQ(line.speaker, "Ada Park") << farEndLines();
        ++adasLines;
    }
    EXPECT_GT(adasLines, 0);
    // 3. What happened, in the diagnostics, in order. The note counts the
    // speakers found after the meeting only when that changed a line.
    const auto firstStarting = [&](const QString& start) {
        return std::find_if(note.diagnostics.cbegin(), note.diagnostics.cend(),
                            [&](const QString& line) { return line.startsWith(start); }) -
               note.diagnostics.cbegin();
    };
    const auto namesLine = firstStarting(QStringLiteral("[end] Names: 1 named, 0 suggested from the transcript"));
    EXPECT_LT(namesLine, note.diagnostics.size()) << note.diagnostics.join('\n').toStdString();
    if (relabelled) {
        const auto speakersLine = firstStarting(QStringLiteral("[end] Speakers: 2 found, "));
        EXPECT_LT(speakersLine, note.diagnostics.size()) << note.diagnostics.join('\n').toStdString();
        EXPECT_LT(speakersLine, namesLine);
        EXPECT_LT(firstStarting(QStringLiteral("[end] Speaker clusters: ")), note.diagnostics.size());
    } else {
        EXPECT_EQ(firstStarting(QStringLiteral("[end] Speaker")), note.diagnostics.size())
            << note.diagnostics.join('\n').toStdString();
    }
    // 4. The summary and its title.
    EXPECT_EQ(note.summary, llm::SummaryPrompt::normalizeMarkdown(kSummaryAnswer));
    EXPECT_EQ(note.title, "Launch date agreed");
    EXPECT_FALSE(note.titleEdited);
    EXPECT_FALSE(note.summaryError);
    // 5 and 6. Stored first, then the names, then the summary, which already had them.
    EXPECT_EQ(events, (QStringList{QStringLiteral("stored"), QStringLiteral("naming request"),
                                   QStringLiteral("summary request")}));
    ASSERT_EQ(fake.chatRequests().size(), 2);
    const QString summaryAsked = messageOf(bodyOf(fake.chatRequests()[1]), QStringLiteral("user"));
    EXPECT_TRUE(summaryAsked.contains(QStringLiteral("Ada Park"))) << summaryAsked.toStdString();
    for (const Session::Segment& line : note.segments)
        EXPECT_TRUE(summaryAsked.contains(line.text.trimmed())) << "not sent: " << line.text.toStdString();
    EXPECT_FALSE(QFile::exists(sessions::ActiveSessionJournal(data.path()).fileURL()));
    EXPECT_TRUE(farEndAudioLeft(data.path()).isEmpty());
}

}  // namespace
