// The voice memory's side of a meeting: voices embedded over the real model
// of this computer, kept, learned from confirmed names, matched, dropped when
// they come too late, the cloud's lines mapped onto the retained audio, and
// the memory forgotten.
#include "DiarizationTestSupport.h"
#include "core/SettingKeys.h"
#include "sessions/Participant.h"
#include "sessions/SpeakerAttribution.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/DspVoiceEmbeddingModel.h"
#include "speakers/SpeechFixtures.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/AppStateTestSupport.h"
#include "support/LogLines.h"
#include "support/StuckVoiceFiles.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using app::AppState;
using app::FinishedRecording;
using app::Voices;
using diarizetest::farEndLine;
using diarizetest::noteWithLines;
using sessions::Participant;
using sessions::Session;
using speakers::Span;
using VoiceAttribution = sessions::SpeakerAttribution;

namespace {

// A voice pointing along one axis: voices of different axes share nothing.
speakers::VoiceVector voiceAlong(std::size_t axis) {
    speakers::VoiceVector voice;
    voice.vector.assign(256, 0.0f);
    // A single 1 among 256 zeros gives a vector of length one. Two voices on the same axis have a
    // dot product of 1, on different axes 0. The axis must stay below 256, since the index is not
    // checked.
    voice.vector[axis] = 1.0f;
    voice.seconds = 30;
    return voice;
}

// The email may be left empty, which gives a participant who can be told apart by name alone.
Participant invitee(const QString& name, const std::optional<QString>& email) {
    Participant p;
    p.name = name;
    p.email = email;
    p.rsvp = Participant::RSVP::accepted;
    return p;
}

// Builds the attribution a note holds once the user has named a speaker: source user together with
// state confirmed. The learning tests rely on this pair to have a voice stored under the name.
VoiceAttribution confirmedName(std::int64_t speakerId, const QString& name, const std::optional<QString>& email) {
    VoiceAttribution a;
    a.speakerId = speakerId;
    a.name = name;
    a.email = email;
    a.source = VoiceAttribution::Source::user;
    a.state = VoiceAttribution::State::confirmed;
    return a;
}

// Picks out the diagnostics written by voice matching, so a test can compare the whole list and
// still ignore whatever else the note has logged.
QStringList voiceLines(const Session& note) {
    QStringList lines;
    for (const QString& line : note.diagnostics)
        if (line.startsWith(QStringLiteral("[end] Voices: "))) lines.append(line);
    return lines;
}

// Holds the doubles and the voice memory outside the state object, so a test can script them
// beforehand and inspect them afterwards. The test bed is a base class and so is set up before
// these members, which lets memory take its clock.
struct AppStateVoices : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<diarizetest::ScriptedDiarizer> diarizer = std::make_shared<diarizetest::ScriptedDiarizer>();
    std::shared_ptr<diarizetest::CountingVoiceModel> voiceModel = std::make_shared<diarizetest::CountingVoiceModel>();
    speakers::VoiceMemoryStore memory{std::nullopt, clock};

    std::unique_ptr<AppState> makeState(bool voiceMemoryOn = true) {
        // Written before build(), because the state reads the switch while it is constructed.
        settings.set(core::setting::voiceMemoryEnabled, voiceMemoryOn);
        AppState::Dependencies d = recordingDependencies();
        d.postHocDiarizer = diarizer;
        d.voiceModel = voiceModel;
        // The state gets the address of the fixture's own memory, so what it stores can be read
        // directly from the test. The memory has to outlive the state.
        d.voiceMemory = &memory;
        return build(std::move(d));
    }
    // Waits up to 60 seconds for the work, then settles and flushes the journal, so that a caller
    // reads the note and the memory only after both. It returns false when no work was handed over
    // or when it did not finish in time.
    static bool ranToItsEnd(AppState& state, const std::optional<QFuture<void>>& work) {
        if (!work || !testsupport::waitUntil([&] { return work->isFinished(); }, 60000)) return false;
        settle();
        state.flushJournal();
        return true;
    }
};

// ---- embedding

TEST_F(AppStateVoices, SpansWithoutASpeakerLoadNoModel) {
    // A speaker of -1 means that nobody was assigned. With no other spans there is nothing to
    // embed, so the answer is empty and is reached before a model is asked for.
    const auto voices = testsupport::runTask(
        Voices::embedVoices(dir.file(QStringLiteral("none.pcm")), {{0, 2000, -1}, {3000, 4000, -1}}, voiceModel, {}));
    EXPECT_FALSE(voices);
    EXPECT_EQ(voiceModel->loads, 0);
}

TEST_F(AppStateVoices, NoVoiceFoundLogsZeroAndRecordsNothing) {
    store->save(noteWithLines(QStringLiteral("E"), {farEndLine(0, 2000), farEndLine(2500, 4500)}));
    auto state = makeState();
    testsupport::LogLines log;
    // Two speakers are found, with 2.2 and 2.1 seconds of sound. Having speakers is enough to load
    // the model, unlike in the test above, yet neither yields a voice.
    diarizer->results = {std::vector<Span>{{0, 2200, 0}, {2400, 4500, 1}}};
    // A few seconds of a steady sound: far from the clean speech a voice needs.
    ASSERT_TRUE(ranToItsEnd(*state, state->diarization().diarizeFinishedSession(
                                        diarizetest::keptFarEnd(dir.path(), QStringLiteral("E"), 5))));
    EXPECT_EQ(voiceModel->loads, 1);
    EXPECT_EQ(log.count(QStringLiteral("Voice"), QStringLiteral("embedded 0 voice(s)")), 1);
    EXPECT_TRUE(memory.contents().pending.empty());
    EXPECT_TRUE(voiceLines(*state->library().session(QStringLiteral("E"))).isEmpty());
}

TEST_F(AppStateVoices, VoicesThatArriveAfterTheSwitchOrAForgetAreDropped) {
    const speakerfixtures::Recording recording = speakerfixtures::alternating({0, 1});
    std::vector<Span> turns;
    std::vector<Session::Segment> lines;
    for (const speakerfixtures::Turn& t : recording.turns) {
        // The fixture gives turns in seconds while spans and note lines count in milliseconds: a
        // turn starting at 1.5 becomes 1500. Lines and spans share the same bounds, so each turn
        // has its line.
        turns.push_back(Span{std::llround(t.start * 1000), std::llround(t.end * 1000), t.speaker});
        lines.push_back(farEndLine(turns.back().startMs, turns.back().endMs));
    }
    // The action in meanwhile runs after the diarizer was called and before it answers; kept is
    // how many voices should then be pending for the note.
    struct Case {
        const char* name;
        std::function<void(AppState&)> meanwhile;
        std::size_t kept;
    };
    const std::vector<Case> cases{
        {"kept", [](AppState&) {}, 2},
        {"switched off", [](AppState& s) { s.voices().setVoiceMemoryEnabled(false); }, 0},
        {"forgotten", [](AppState& s) { EXPECT_FALSE(s.voices().forgetAllVoices()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        store->save(noteWithLines(id, lines));
        // Each case gets a new state, and makeState() turns the switch on again after the case
        // that turned it off. The memory is shared, so each case uses its own note id to count
        // only its own voices.
        auto state = makeState();
        testsupport::LogLines log;
        diarizer->results = {turns};
        // Holding the diarizer keeps its answer back until release(). Together with the wait for
        // its first call, this makes sure the switch or the forgetting falls in the middle of the
        // work and not before or after it.
        diarizer->hold();
        const auto work = state->diarization().diarizeFinishedSession(
            diarizetest::keptFarEnd(dir.path(), id, recording.seconds, 0, speakerfixtures::readAll(recording.path)));
        ASSERT_TRUE(testsupport::waitUntil([&] { return diarizer->calls > 0; }));
        c.meanwhile(*state);
        diarizer->release();
        ASSERT_TRUE(ranToItsEnd(*state, work));
        // The same line is expected in all three cases: the voices are embedded even when they are
        // no longer wanted, and are dropped only on arrival. The pending count is what tells the
        // cases apart.
        EXPECT_EQ(log.count(QStringLiteral("Voice"), QStringLiteral("embedded 2 voice(s)")), 1)
            << log.messages().join("\n").toStdString();
        EXPECT_EQ(memory.pending(id).size(), c.kept);
        // The retained audio goes whether the voices were kept or dropped.
        EXPECT_TRUE(farEndFiles().isEmpty());
        // The diarizer is shared by the cases. Without this reset the next wait for calls > 0
        // would pass at once, and its action could run too early.
        diarizer->calls = 0;
    }
}

// The model of this computer, a window at a time, slowly.
class UnhurriedVoiceModel final : public speakers::VoiceEmbeddingModel, public speakers::VoiceEmbeddingModelProvider {
public:
    // Atomic because the test polls the count while an embedding may be running on a pool thread.
    std::atomic<int> windows = 0;
    std::vector<std::vector<float>> embed(std::span<const float> window,
                                          const std::vector<std::vector<float>>& masks) override {
        // Counted before the pause, so a waiting test sees a window as soon as it begins and can
        // act while it is still under way.
        ++windows;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return inner_.embed(window, masks);
    }
    QCoro::Task<std::shared_ptr<speakers::VoiceEmbeddingModel>> load() override {
        // The provider hands out itself as the model, so the windows counted here are those of the
        // very object the test holds.
        std::shared_ptr<speakers::VoiceEmbeddingModel> self = self_.lock();
        co_return self;
    }
    // Use this instead of the constructor: self_ is set here, and without it load() would return a
    // null model.
    static std::shared_ptr<UnhurriedVoiceModel> make() {
        auto model = std::make_shared<UnhurriedVoiceModel>();
        model->self_ = model;
        return model;
    }

private:
    speakers::DspVoiceEmbeddingModel inner_{speakers::DspVoiceEmbeddingModel::Parameters{},
                                            speakers::DspVoiceEmbeddingModel::Projection::identity()};
    // Weak, because a shared pointer to itself would keep the object alive for ever.
    std::weak_ptr<UnhurriedVoiceModel> self_;
};

TEST_F(AppStateVoices, QuittingStopsAnEmbeddingUnderWay) {
    const speakerfixtures::Recording recording = speakerfixtures::alternating({0, 1});
    std::vector<Span> turns;
    for (const speakerfixtures::Turn& t : recording.turns)
        turns.push_back(Span{std::llround(t.start * 1000), std::llround(t.end * 1000), t.speaker});
    settings.set(core::setting::voiceMemoryEnabled, true);
    // Does the work of makeState() with a model chosen by the caller. The voice memory switch was
    // stored just above and holds for both states.
    const auto stateWith = [&](const std::shared_ptr<UnhurriedVoiceModel>& model) {
        AppState::Dependencies d = recordingDependencies();
        d.postHocDiarizer = diarizer;
        d.voiceModel = model;
        d.voiceMemory = &memory;
        return build(std::move(d));
    };
    const auto handOver = [&](AppState& state, const QString& id) {
        diarizer->results = {turns};
        return state.diarization().diarizeFinishedSession(
            diarizetest::keptFarEnd(dir.path(), id, recording.seconds, 0, speakerfixtures::readAll(recording.path)));
    };

    // Left alone, the embedding takes this many windows.
    const auto whole = UnhurriedVoiceModel::make();
    store->save(noteWithLines(QStringLiteral("WHOLE"), {farEndLine(0, 1000)}));
    auto staying = stateWith(whole);
    ASSERT_TRUE(ranToItsEnd(*staying, handOver(*staying, QStringLiteral("WHOLE"))));
    // The uninterrupted run has to take at least four windows, otherwise the limit of two below
    // would not prove that anything was cut short.
    ASSERT_GE(whole->windows, 4);

    const auto cut = UnhurriedVoiceModel::make();
    store->save(noteWithLines(QStringLiteral("CUT"), {farEndLine(0, 1000)}));
    auto quitting = stateWith(cut);
    const auto work = handOver(*quitting, QStringLiteral("CUT"));
    // Waits for the first window to begin, so the state is destroyed during the embedding and not
    // before it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return cut->windows > 0; }));
    // Only the state goes; the future in work is held separately and can still be waited for
    // below.
    quitting.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    // A window that has begun runs to its end, and one more may start before the stop is noticed,
    // which gives two at most.
    EXPECT_LE(cut->windows, 2) << "of " << whole->windows;
    // The task ends without the state object, and the file goes with it.
    ASSERT_TRUE(work && testsupport::waitUntil([&] { return work->isFinished(); }));
    EXPECT_TRUE(farEndFiles().isEmpty());
}

// ---- recording, learning and matching

TEST_F(AppStateVoices, ConfirmedSpeakersAreLearnedAndAProposalAddsOneLine) {
    // Cy's voice is remembered from an earlier meeting.
    const QString cyKey = sessions::SpeakerAttributionRules::identityKey(QStringLiteral("Cy"), "cy@example.org");
    memory.recordPending(QStringLiteral("EARLIER"), {{0, voiceAlong(2)}});
    // learn() is given no voice, only a session and a speaker number. It draws on what
    // recordPending() stored for them, so the order of the two calls matters.
    ASSERT_TRUE(memory.learn(QStringLiteral("EARLIER"), 0, cyKey, QStringLiteral("Cy")));

    struct Case {
        const char* id;
        bool cyInvited;
        QStringList voiceLines;
    };
    // Both cases run against the same memory, so Ada and Bo are already known from the first when
    // the second starts. The count of learned voices below therefore looks at one session only.
    for (const Case& c : {Case{"INVITED", true, {"[end] Voices: 1 named, 0 suggested from voice memory"}},
                          Case{"UNINVITED", false, {}}}) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        Session note = noteWithLines(id, {farEndLine(0, 2000, 0, QStringLiteral("Ada")),
                                          farEndLine(2500, 4000, 1, QStringLiteral("Bo")),
                                          farEndLine(4500, 6000, 2, QStringLiteral("Speaker 3"))});
        note.participants = {invitee(QStringLiteral("Ada"), "ada@example.org"), invitee(QStringLiteral("Bo"), {})};
        if (c.cyInvited) note.participants.push_back(invitee(QStringLiteral("Cy"), "cy@example.org"));
        // Speakers 0 and 1 are confirmed. Speaker 2 is not and still carries its placeholder,
        // "Speaker 3", since the numbers start at 0 and the label at 1.
        note.speakerAttributions = {confirmedName(0, QStringLiteral("Ada"), "ada@example.org"),
                                    confirmedName(1, QStringLiteral("Bo"), {})};
        store->save(note);
        auto state = makeState();
        QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);

        // Made-up voices are delivered directly, without a diarizer or a model. The current epoch
        // goes with them, since forgetting raises it and voices from before a forget are dropped.
        state->voices().voiceEmbeddingsArrived({{0, voiceAlong(0)}, {1, voiceAlong(1)}, {2, voiceAlong(2)}}, id,
                                               memory.epoch());
        state->flushJournal();
        // All three voices are kept for the note, including the one nobody has named yet.
        EXPECT_EQ(memory.pending(id).size(), 3u);
        int learnedHere = 0;
        for (const auto& [key, person] : memory.people())
            for (const speakers::VoiceMemoryStore::Exemplar& e : person.exemplars)
                if (e.sessionId == id) ++learnedHere;
        EXPECT_EQ(learnedHere, 2) << "Ada and Bo";

        const Session matched = *state->library().session(id);
        // Speaker 2 lies on axis 2 exactly like the remembered Cy, so the voices agree in both
        // cases. Only the invitation differs, and without it no name is given. The "1 named" is Cy
        // alone; Ada and Bo were named by the user and don't count.
        EXPECT_EQ(voiceLines(matched), c.voiceLines);
        // The note is announced as updated only if a match changed it; learning Ada and Bo sends
        // no signal by itself.
        EXPECT_EQ(updated.count(), c.cyInvited ? 1 : 0);
        EXPECT_EQ(matched.segments[2].speaker, c.cyInvited ? "Cy" : "Speaker 3");
    }
}

TEST_F(AppStateVoices, LearningAfterARenameAndForANoteThatIsGone) {
    const QString deeKey = sessions::SpeakerAttributionRules::identityKey(QStringLiteral("Dee"), std::nullopt);
    // GONE has been learned from but is never saved as a note. HERE is the reverse: its voice is
    // only pending, while its note is saved with a confirmed name.
    memory.recordPending(QStringLiteral("GONE"), {{1, voiceAlong(5)}});
    ASSERT_TRUE(memory.learn(QStringLiteral("GONE"), 1, deeKey, QStringLiteral("Dee")));
    memory.recordPending(QStringLiteral("HERE"), {{1, voiceAlong(6)}});
    Session here = noteWithLines(QStringLiteral("HERE"), {farEndLine(0, 2000, 1, QStringLiteral("Dee"))});
    here.speakerAttributions = {confirmedName(1, QStringLiteral("Dee"), std::nullopt)};
    store->save(here);
    auto state = makeState();
    // Counts the examples taken from one session across everybody in the memory; each comparison
    // adds 1 when the session matches and 0 when it doesn't.
    const auto exemplarsFrom = [&](const QString& sessionID) {
        int n = 0;
        for (const auto& [key, person] : memory.people())
            for (const speakers::VoiceMemoryStore::Exemplar& e : person.exemplars) n += e.sessionId == sessionID;
        return n;
    };

    // The confirmed name in the saved note and the pending voice of speaker 1 are brought together
    // here, which turns the pending voice into Dee's first example from HERE.
    state->voices().learnVoice(QStringLiteral("HERE"), 1);
    EXPECT_EQ(exemplarsFrom(QStringLiteral("HERE")), 1);
    // The note was deleted before the rename's answer came: what it taught goes.
    state->voices().learnVoice(QStringLiteral("GONE"), 1);
    EXPECT_EQ(exemplarsFrom(QStringLiteral("GONE")), 0);
}

// ---- the cloud's lines on the retained audio

TEST(AppStateVoicesCloudSpans, CloudLinesAreMappedOntoTheRetainedAudio) {
    capture::TrackTimeline timeline;
    // Heard from 10 s for 5 s, then from 30 s after a gap.
    timeline.anchors = {{0, 10}, {5, 30}};
    // The audio is 8 seconds long, so the second stretch covers its positions 5 to 8 and the times
    // 30 to 33 s.
    timeline.fedSeconds = 8;
    Session note;
    Session::Segment mine = farEndLine(12000, 13000, 0);
    // Its time, 12 to 13 s, was heard, so only the track keeps this line out.
    mine.track = Session::Track::you;
    note.segments = {
        farEndLine(1000, 3000, 0),    // wholly before the first anchor: nothing
        farEndLine(9000, 12000, 1),   // begins before it: from the start of the audio
        farEndLine(16000, 20000, 0),  // in the gap: nothing left between its ends
        farEndLine(30000, 31500, 2),  // after the gap
        mine,
        farEndLine(13000, 14000),      // no speaker
        farEndLine(13000, 14000, -1),  // no speaker
        farEndLine(14000, 14000, 1),   // no length
    };
    // For the second line, 9 s comes before the audio and becomes 0, and 12 s is 2 s after the
    // anchor at 10, giving 0 to 2000. For the fourth, 30 s is position 5 and 31.5 s is 6.5, giving
    // 5000 to 6500.
    EXPECT_EQ(Voices::museVoiceSpans(note, timeline), (std::vector<Span>{{0, 2000, 1}, {5000, 6500, 2}}));

    // Half milliseconds round away from zero; without anchors a time is its own position.
    capture::TrackTimeline shifted;
    // Time 0 sits at 12.5 ms in the audio, so the line's ends fall on 12.5 and 1012.5 and are
    // rounded to 13 and 1013.
    shifted.anchors = {{0.0125, 0}};
    Session one;
    one.segments = {farEndLine(0, 1000, 3)};
    EXPECT_EQ(Voices::museVoiceSpans(one, shifted), (std::vector<Span>{{13, 1013, 3}}));
    EXPECT_EQ(Voices::museVoiceSpans(one, capture::TrackTimeline{}), (std::vector<Span>{{0, 1000, 3}}));
}

// ---- forgetting

TEST_F(AppStateVoices, ForgettingEveryVoiceLogsItOrSaysWhyItCouldNot) {
    auto state = makeState();
    memory.recordPending(QStringLiteral("A"), {{0, voiceAlong(0)}});
    testsupport::LogLines log;
    const std::int64_t before = memory.epoch();
    // The result is an error message, so an empty one means that the forgetting worked.
    EXPECT_FALSE(state->voices().forgetAllVoices());
    // The raised epoch is what lets voices whose embedding began before the forget be recognised
    // when they arrive later.
    EXPECT_GT(memory.epoch(), before);
    EXPECT_TRUE(memory.contents().pending.empty());
    EXPECT_EQ(log.count(QStringLiteral("Voice"), QStringLiteral("voice memory deleted")), 1);

    // A file that can be neither removed nor emptied.
    bool writable = true;
    speakers::VoiceMemoryStore stuck(dir.file(QStringLiteral("voice-memory.json")), clock,
                                     testsupport::stuckVoiceFiles(writable));
    stuck.recordPending(QStringLiteral("A"), {{0, voiceAlong(0)}});
    // Turned off only after the voice was recorded, so the failure falls on the forgetting and not
    // on the setup.
    writable = false;
    AppState::Dependencies d = dependencies();
    d.voiceMemory = &stuck;
    auto other = build(std::move(d));
    const std::optional<QString> message = other->voices().forgetAllVoices();
    ASSERT_TRUE(message);
    // Only the opening words are checked; the reason that follows is left free.
    EXPECT_TRUE(message->startsWith(QStringLiteral("Couldn't forget voices: "))) << message->toStdString();
}

}  // namespace
