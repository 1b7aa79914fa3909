// The user's names for a note's far-end speakers: renames (refused ones
// change nothing), acceptances, dismissals and the calendar's guesses, on a
// listed note (saved only when something changed) and on the live one
// (journalled), with the voice memory taught after every accepted name.
#include "DiarizationTestSupport.h"
#include "app/SpeakerNames.h"
#include "sessions/Participant.h"
#include "sessions/SpeakerAttribution.h"
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/SpeakerLabels.h"
#include "speakers/VoiceMemoryStore.h"
#include "support/AppStateTestSupport.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace {

using app::AppState;
using diarizetest::farEndLine;
using diarizetest::noteWithLines;
using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;

// Counts the saves of each note.
class SpeakersTestCountingStore final : public sessions::SessionStore {
public:
    bool save(const Session& session) override {
        // Counts only what comes in through the state object's store. Test data is saved to
        // `inner` directly and doesn't count.
        ++saves[session.id];
        return inner.save(session);
    }
    bool deleteSession(const QString& id) override { return inner.deleteSession(id); }
    std::vector<Session> loadAllThrowing() const override { return inner.loadAllThrowing(); }
    bool isDurable() const override { return true; }

    std::map<QString, int> saves;
    sessions::InMemorySessionStore inner;
};

speakers::VoiceVector speakersTestVoice(std::size_t axis) {
    // All zeros but for a single 1, so voices with different axes have nothing in common: the
    // product of axis 1 and axis 2 is 0.
    speakers::VoiceVector voice;
    voice.vector.assign(256, 0.0f);
    voice.vector[axis] = 1.0f;
    voice.seconds = 30;
    return voice;
}

SpeakerAttribution naming(std::int64_t speakerId, const QString& name, SpeakerAttribution::Source source,
                          SpeakerAttribution::State state) {
    SpeakerAttribution a;
    a.speakerId = speakerId;
    a.name = name;
    a.source = source;
    a.state = state;
    // A confirmed name carries no confidence; the other states get 0.7.
    a.confidence = state == SpeakerAttribution::State::confirmed ? std::nullopt : std::optional<double>(0.7);
    return a;
}

Participant attendee(const QString& name, const QString& email) {
    Participant p;
    p.name = name;
    p.email = email;
    p.rsvp = Participant::RSVP::accepted;
    return p;
}

// Speaker 0 confirmed by the user as Dee (lines labelled and linked), speaker 1 still a number.
Session deeAndAnother(const QString& id) {
    Session s = noteWithLines(
        id, {farEndLine(0, 2000, 0, QStringLiteral("Dee")), farEndLine(3000, 5000, 1, QStringLiteral("Speaker 2"))});
    s.speakerAttributions = {
        naming(0, QStringLiteral("Dee"), SpeakerAttribution::Source::user, SpeakerAttribution::State::confirmed)};
    // Brings the lines in step with the attributions up front, so naming speaker 0 "Dee" once more
    // finds nothing left to change.
    sessions::SpeakerAttributionRules::apply(s.speakerAttributions, s.segments);
    return s;
}

struct AppStateSpeakers : ::testing::Test, apptest::AppStateTestBed {
    std::shared_ptr<SpeakersTestCountingStore> counting = std::make_shared<SpeakersTestCountingStore>();
    // Outlives the state object, which gets only a pointer to it and is declared after it. Tests
    // can fill it before launch() and read it afterwards.
    speakers::VoiceMemoryStore memory{std::nullopt, clock};
    std::unique_ptr<AppState> state;

    AppStateSpeakers() {
        // Must happen before launch(), because build() works with the test bed's `store`.
        store = counting;
        settings.set(core::setting::voiceMemoryEnabled, true);
    }
    void launch(const std::vector<Session>& notes) {
        // Goes past the counter, so the saves of a freshly launched note start at 0.
        for (const Session& s : notes) counting->inner.save(s);
        AppState::Dependencies d = recordingDependencies();
        d.voiceMemory = &memory;
        state = build(std::move(d));
    }
    app::SpeakerNames& names() { return state->speakerNames(); }
    // Returns a copy of the whole note, lines included. The note must exist, since the result is
    // dereferenced unchecked.
    Session note(const QString& id) const { return *state->wholeSession(id); }
    int saves(const QString& id) {
        // Lets queued saves reach the counter first. A note never saved reads as 0, because the
        // map's operator[] adds a zero entry.
        state->flushJournal();
        return counting->saves[id];
    }
    // The next case starts afresh: no state object, no crash journal, an empty store and memory.
    void startOver() {
        // The state object goes before the journal is cleared, so it can't write a journal
        // afterwards that the next case would pick up.
        state.reset();
        sessions::ActiveSessionJournal(dir.path()).clear();
        (void)memory.deleteAll();
        counting = std::make_shared<SpeakersTestCountingStore>();
        store = counting;
    }
    int learnedFrom(const QString& sessionID) const {
        int n = 0;
        for (const auto& [key, person] : memory.people())
            for (const speakers::VoiceMemoryStore::Exemplar& e : person.exemplars) n += e.sessionId == sessionID;
        return n;
    }
};

TEST_F(AppStateSpeakers, ARefusedNameChangesNothingNotEvenTheVoiceMemory) {
    // Voices are pending for both speakers, so a name accepted by mistake would have something to
    // teach. With nothing pending, an unchanged memory would prove little.
    memory.recordPending(QStringLiteral("A"), {{0, speakersTestVoice(1)}, {1, speakersTestVoice(2)}});
    const Session original = deeAndAnother(QStringLiteral("A"));
    launch({original});
    const speakers::VoiceMemoryStore::Contents memoryBefore = memory.contents();
    QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);
    for (const QString& refused : {QStringLiteral("you"), QStringLiteral("Them"), QStringLiteral("Speaker 4")}) {
        SCOPED_TRACE(refused.toStdString());
        for (const std::int64_t speaker : {0, 1}) {
            // nullopt means that the name was accepted; a string is the reason for refusing it.
            // The three names are tried on the confirmed speaker 0 and on the still numbered
            // speaker 1.
            const std::optional<QString> reason = names().renameSpeaker(QStringLiteral("A"), speaker, refused);
            ASSERT_TRUE(reason);
            EXPECT_EQ(reason, sessions::SpeakerLabels::rejection(refused));
        }
    }
    // Compares the whole note, so a stray change to an attribution would show as well as one to a
    // label.
    EXPECT_EQ(note(QStringLiteral("A")), original);
    EXPECT_EQ(saves(QStringLiteral("A")), 0);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(memory.contents(), memoryBefore);
}

TEST_F(AppStateSpeakers, ARenameLabelsConfirmsSavesAndTeachesTheVoice) {
    memory.recordPending(QStringLiteral("A"), {{1, speakersTestVoice(2)}});
    Session s = deeAndAnother(QStringLiteral("A"));
    s.participants = {attendee(QStringLiteral("Ada Park"), QStringLiteral("Ada@Example.org"))};
    launch({s});
    // The spaces around the name are dropped before it is used: the label becomes "Ada Park",
    // which also matches the invitee.
    EXPECT_FALSE(names().renameSpeaker(QStringLiteral("A"), 1, QStringLiteral("  Ada Park ")));
    const Session after = note(QStringLiteral("A"));
    EXPECT_EQ(after.segments[1].speaker, "Ada Park");
    EXPECT_EQ(after.segments[0].speaker, "Dee");
    // Dee's attribution stays at index 0 and the new one follows it.
    const SpeakerAttribution ada = after.speakerAttributions.at(1);
    EXPECT_EQ(ada.speakerId, 1);
    EXPECT_EQ(ada.state, SpeakerAttribution::State::confirmed);
    EXPECT_EQ(ada.source, SpeakerAttribution::Source::user);
    EXPECT_EQ(ada.email, "ada@example.org") << "taken from the invitee";
    EXPECT_EQ(saves(QStringLiteral("A")), 1);
    EXPECT_EQ(learnedFrom(QStringLiteral("A")), 1);
}

TEST_F(AppStateSpeakers, TheSameNameAgainSavesNothingButTheVoiceIsStillLearned) {
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "the live note" : "a listed note");
        memory.recordPending(QStringLiteral("A"), {{0, speakersTestVoice(1)}});
        launch({deeAndAnother(QStringLiteral("A"))});
        if (live) state->live().resumeSession(QStringLiteral("A"));
        state->flushJournal();
        // Taken after the resume, whose own saves must not be put down to the rename.
        const int savesBefore = saves(QStringLiteral("A"));
        // Read whole first: a listed note is its header until something reads its lines.
        const app::SessionSnapshot before = state->wholeSession(QStringLiteral("A"));
        // The spies are also set up after the resume, so they hear only what the rename causes.
        QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);
        QSignalSpy liveChanged(&state->live(), &app::LiveMeeting::activeSessionChanged);

        EXPECT_FALSE(names().renameSpeaker(QStringLiteral("A"), 0, QStringLiteral("Dee")));
        // Snapshots are shared pointers, so this compares identity: an equal copy put in its place
        // would fail.
        EXPECT_EQ(state->findSession(QStringLiteral("A")), before) << "not reassigned";
        EXPECT_EQ(saves(QStringLiteral("A")), savesBefore);
        EXPECT_EQ(updated.count(), 0);
        EXPECT_EQ(liveChanged.count(), 0);
        // A note recorded again never teaches the memory.
        EXPECT_EQ(learnedFrom(QStringLiteral("A")), live ? 0 : 1);

        startOver();
    }
}

TEST_F(AppStateSpeakers, ARenameOfANoteThatIsGoneStillTellsTheVoiceMemory) {
    const QString deeKey = sessions::SpeakerAttributionRules::identityKey(QStringLiteral("Dee"), std::nullopt);
    memory.recordPending(QStringLiteral("GONE"), {{1, speakersTestVoice(5)}});
    // Gives the memory one example from the missing note, stored under Dee, so that there is
    // something for the rename to take away.
    ASSERT_TRUE(memory.learn(QStringLiteral("GONE"), 1, deeKey, QStringLiteral("Dee")));
    launch({});
    // Not a refusal, even though no such note exists. The rename still reaches the memory, where
    // the example from GONE is dropped.
    EXPECT_FALSE(names().renameSpeaker(QStringLiteral("GONE"), 1, QStringLiteral("Dee")));
    EXPECT_EQ(learnedFrom(QStringLiteral("GONE")), 0) << "nothing confirms it any more";
    EXPECT_FALSE(state->findSession(QStringLiteral("GONE")));
}

TEST_F(AppStateSpeakers, AcceptingRenamesToTheProposalAndPassesOverAConfirmedName) {
    struct Case {
        const char* name;
        std::vector<SpeakerAttribution> attributions;
        QString labelAfter;
        int savesAfter;
        int learned;
    };
    const Case cases[] = {
        {"only a confirmed name",
         {naming(1, QStringLiteral("Eve"), SpeakerAttribution::Source::user, SpeakerAttribution::State::confirmed)},
         QStringLiteral("Speaker 2"),
         0,
         0},
        {"a suggestion",
         {naming(1, QStringLiteral("Eve"), SpeakerAttribution::Source::transcript,
                 SpeakerAttribution::State::suggested)},
         QStringLiteral("Eve"),
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory.recordPending(QStringLiteral("A"), {{1, speakersTestVoice(3)}});
        // The attributions are not applied to the lines here, so the second line still reads
        // "Speaker 2" and a label of "Eve" can only come from accepting.
        Session s = noteWithLines(QStringLiteral("A"), {farEndLine(0, 2000, 0, QStringLiteral("Speaker 1")),
                                                        farEndLine(3000, 5000, 1, QStringLiteral("Speaker 2"))});
        s.speakerAttributions = c.attributions;
        launch({s});
        // Acts only on a suggestion. With just the confirmed Eve it does nothing, not even correct
        // the label, so that case expects 0 saves and 0 learned voices.
        names().acceptSpeakerSuggestion(QStringLiteral("A"), 1);
        const Session after = note(QStringLiteral("A"));
        EXPECT_EQ(after.segments[1].speaker, c.labelAfter);
        // One attribution in both cases: the accepted name takes the suggestion's place and is not
        // added beside it.
        ASSERT_EQ(after.speakerAttributions.size(), 1u);
        EXPECT_EQ(after.speakerAttributions[0].state, SpeakerAttribution::State::confirmed);
        EXPECT_EQ(saves(QStringLiteral("A")), c.savesAfter);
        EXPECT_EQ(learnedFrom(QStringLiteral("A")), c.learned);

        startOver();
    }
}

TEST_F(AppStateSpeakers, DismissingSavesEvenWithoutAProposal) {
    const SpeakerAttribution proposal =
        naming(1, QStringLiteral("Eve"), SpeakerAttribution::Source::voice, SpeakerAttribution::State::suggested);
    struct Case {
        const char* name;
        std::vector<SpeakerAttribution> attributions;
        std::vector<SpeakerAttribution> dismissedAfter;
    };
    const Case cases[] = {
        {"a proposal", {proposal}, {proposal}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = deeAndAnother(QStringLiteral("A"));
        // Added after Dee's, so the note starts with two attributions in the first case and one in
        // the second.
        s.speakerAttributions.insert(s.speakerAttributions.end(), c.attributions.begin(), c.attributions.end());
        launch({s});
        QSignalSpy updated(&state->library(), &app::Library::sessionUpdated);
        names().dismissSpeakerSuggestion(QStringLiteral("A"), 1);
        const Session after = note(QStringLiteral("A"));
        // A dismissed proposal moves from speakerAttributions to dismissedAttributions unchanged.
        EXPECT_EQ(after.dismissedAttributions, c.dismissedAfter);
        EXPECT_EQ(after.speakerAttributions.size(), 1u) << "Dee stays";
        // Holds for the case without a proposal too: the dismissal still updates the row once and
        // saves the note once.
        EXPECT_EQ(updated.count(), 1);
        EXPECT_EQ(saves(QStringLiteral("A")), 1);
        startOver();
    }
}

TEST_F(AppStateSpeakers, TheCalendarsGuessIsSavedOnlyWhenItChangesSomething) {
    struct Case {
        const char* name;
        std::vector<Participant> participants;
        bool live;
        QString labelAfter;
        int saves;
        int liveChanges;
    };
    const std::vector<Participant> oneInvitee{attendee(QStringLiteral("Ada Park"), QStringLiteral("ada@example.org"))};
    // A change shows in one place only: a listed note is saved (1 save, 0 live changes), while a
    // live one signals and is journalled (0 saves, 1 live change). Without invitees there is
    // nothing to guess from, and both counts stay 0.
    const Case cases[] = {
        {"no invitees", {}, false, QStringLiteral("Speaker 1"), 0, 0},
        {"no invitees, live", {}, true, QStringLiteral("Speaker 1"), 0, 0},
        {"the one invitee for the one voice", oneInvitee, false, QStringLiteral("Ada Park"), 1, 0},
        {"the one invitee, live", oneInvitee, true, QStringLiteral("Ada Park"), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = noteWithLines(QStringLiteral("A"), {farEndLine(0, 2000, 0, QStringLiteral("Speaker 1"))});
        s.participants = c.participants;
        launch({s});
        if (c.live) state->live().resumeSession(QStringLiteral("A"));
        state->flushJournal();
        // The baseline for the difference below, taken after the resume so that only saves made by
        // the guess are counted.
        const int savesBefore = saves(QStringLiteral("A"));
        QSignalSpy liveChanged(&state->live(), &app::LiveMeeting::activeSessionChanged);
        names().attributeSpeakers(QStringLiteral("A"));
        EXPECT_EQ(note(QStringLiteral("A")).segments[0].speaker, c.labelAfter);
        // saves() flushes the journal too, so the journal read below is up to date.
        EXPECT_EQ(saves(QStringLiteral("A")) - savesBefore, c.saves);
        EXPECT_EQ(liveChanged.count(), c.liveChanges);
        if (c.live) {
            const std::optional<Session> journalled = sessions::ActiveSessionJournal(dir.path()).load();
            ASSERT_TRUE(journalled);
            // Without invitees the journal still holds the note from the resume, with its label
            // unchanged.
            EXPECT_EQ(journalled->segments[0].speaker, c.labelAfter);
        }
        startOver();
    }
}

}  // namespace
