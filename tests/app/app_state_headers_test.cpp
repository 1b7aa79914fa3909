// The stored notes are listed as headers: their lines are read from the store
// when something needs them, a few stay whole, and a consumer handed a header
// where it needs lines fails loudly instead of seeing an empty transcript.
#include "app/NotePreview.h"
#include "core/TextSearch.h"
#include "llm/SummaryBackfill.h"
#include "people/PeopleDirectory.h"
#include "people/PeopleFixtures.h"
#include "sessions/SQLiteSessionStore.h"
#include "sessions/SessionSearch.h"
#include "sessions/TranscriptCopy.h"
#include "support/AppStateTestSupport.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using app::AppState;
using sessions::Session;

namespace {

// Saves generated notes to a store, builds the state object over that store and compares what the
// state lists with what the store returns. A listed note starts as a header: its segments know
// their count but throw when a line is touched, until wholeSession or loadSession puts the whole
// note in its place. Long notes and summaries go through a similar step, first listed cut and
// later read whole. Both fixtures save their notes before the build, because the list is made at
// launch. After an edit the pending saves have to be waited for before the store is read again.
Session storedNote(int n, int lines) {
    // Notes start an hour apart and last 600 s, so none overlap: note 2 runs from 700007200 to
    // 700007800.
    Session s = Session::makeNew(core::Date(700000000.0 + n * 3600), QStringLiteral("DEVICE"));
    s.id = QStringLiteral("stored-%1").arg(n);
    s.title = QStringLiteral("Meeting %1").arg(n);
    s.endedAt = core::Date(700000000.0 + n * 3600 + 600);
    for (int i = 0; i < lines; ++i) {
        Session::Segment seg;
        // Even lines are the user's own and carry no speaker id; odd ones belong to the far end
        // with id 1, whose label is "Speaker 2" because labels count from one and ids from zero.
        seg.track = i % 2 ? Session::Track::them : Session::Track::you;
        seg.speakerId = i % 2 ? std::optional<std::int64_t>(1) : std::nullopt;
        seg.speaker = i % 2 ? QStringLiteral("Speaker 2") : QStringLiteral("You");
        seg.text = QStringLiteral("line %1 of %2").arg(i).arg(n);
        seg.startMs = i * 1000;
        seg.endMs = i * 1000 + 800;
        s.segments.push_back(seg);
    }
    return s;
}

// What lists read of a note (people, preview, backfill's choice, blankness,
// speaker labels in search) is the same on its header as on the whole note,
// over a generated library with echoes, blank lines and renamed speakers.
TEST(HeaderOutline, ListsReadTheSameOnAHeaderAsOnTheWholeNote) {
    peopletest::NoteGenerator gen(71);
    people::NoteList whole;
    people::NoteList headers;
    for (int i = 0; i < 400; ++i) {
        Session note = gen.note(i, gen.below(9));
        // The blanked line and the cleared notes are put in before the header is made, so both
        // lists come from the same altered note.
        if (gen.chance(30) && !note.segments.empty()) note.segments[0].text = QStringLiteral("  ");
        if (gen.chance(20)) note.notes.clear();
        whole.append(std::make_shared<const Session>(note));
        headers.append(std::make_shared<const Session>(note.header()));
    }
    const std::optional<peopletest::Me> me =
        peopletest::Me{QStringLiteral("Ann Lee"), QStringLiteral("ann@example.com")};
    EXPECT_EQ(people::PeopleDirectory::build(headers, me), people::PeopleDirectory::build(whole, me));
    std::vector<const Session*> wholeNotes;
    std::vector<const Session*> headerNotes;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(app::notePreview(*headers[i]), app::notePreview(*whole[i]));
        EXPECT_EQ(headers[i]->isBlank(), whole[i]->isBlank());
        // These are borrowed pointers: the shared pointers in whole and headers own the sessions
        // and have to outlive both vectors.
        wholeNotes.push_back(whole[i].get());
        headerNotes.push_back(headers[i].get());
    }
    const auto ids = [](const std::vector<llm::SummaryBackfill::Candidate>& list) {
        QStringList out;
        for (const auto& c : list) out << c.id;
        return out;
    };
    EXPECT_EQ(ids(llm::SummaryBackfill::candidates(headerNotes)), ids(llm::SummaryBackfill::candidates(wholeNotes)));
    for (const char* query : {"Carol", "ann lee", "Speaker 2", "Émile"}) {
        SCOPED_TRACE(query);
        // Read as UTF-8 because the É of the last query takes two bytes, which Latin-1 would turn
        // into two characters.
        const core::text::InsensitiveQuery matcher{QString::fromUtf8(query)};
        // The mask clears the transcript's bit and keeps the other fields: if transcript were
        // field 3, ~(1u << 3) would drop bit 3 alone. A header has no lines to search, so that
        // field cannot be compared.
        for (qsizetype i = 0; i < whole.size(); ++i)
            EXPECT_EQ(
                sessions::SessionSearch::bestMatch(*headers[i], matcher,
                                                   sessions::SessionSearchCandidates::kAllFields &
                                                       ~(1u << unsigned(sessions::SessionSearch::Field::transcript))),
                sessions::SessionSearch::bestMatch(*whole[i], matcher,
                                                   sessions::SessionSearchCandidates::kAllFields &
                                                       ~(1u << unsigned(sessions::SessionSearch::Field::transcript))));
    }
}

// Twelve stored notes listed by a freshly built state. The state is a member and the test bed a
// base, so the state is destroyed before the bed it was built from.
struct HeadersTest : ::testing::Test, apptest::AppStateTestBed {
    static constexpr int kNotes = 12;
    std::unique_ptr<AppState> state;

    HeadersTest() {
        useDatabase();
        // Note n gets 40 + n lines, from 40 to 51, so a header that reports another note's line
        // count is noticed.
        for (int n = 0; n < kNotes; ++n) store->save(storedNote(n, 40 + n));
        state = build(recordingDependencies());
    }
    // Adds up booleans, one for each listed note that has its lines. Asking hasTranscript loads
    // nothing, so counting does not change what is counted.
    int wholeListed() const {
        int whole = 0;
        for (const app::SessionSnapshot& s : state->library().sessions()) whole += s->hasTranscript();
        return whole;
    }
};

TEST_F(HeadersTest, LaunchListsHeadersAndReadsLinesOnlyWhenAsked) {
    ASSERT_EQ(state->library().sessions().size(), kNotes);
    EXPECT_EQ(wholeListed(), 0);
    for (const app::SessionSnapshot& s : state->library().sessions()) {
        const std::optional<Session> stored = store->load(s->id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*s, stored->header());
        // The count has to be right without the lines: the header of stored-5 answers 45.
        EXPECT_EQ(s->segments.size(), stored->segments.size());
    }

    // Read whole on demand, equal to what is stored; the last few read stay whole.
    for (int n = 0; n < kNotes; ++n) {
        const QString id = QStringLiteral("stored-%1").arg(n);
        const app::SessionSnapshot whole = state->wholeSession(id);
        ASSERT_TRUE(whole);
        EXPECT_EQ(*whole, *store->load(id));
        EXPECT_EQ(state->findSession(id), whole) << "listed whole until read out";
    }
    // This needs kWholeNotes to be smaller than kNotes. The notes were read from 0 to 11, so
    // stored-0, read longest ago, is a header again while stored-11, read last, is still whole.
    EXPECT_EQ(wholeListed(), app::Library::kWholeNotes);
    EXPECT_FALSE(state->findSession(QStringLiteral("stored-0"))->hasTranscript());
    EXPECT_TRUE(state->findSession(QStringLiteral("stored-11"))->hasTranscript());
}

TEST_F(HeadersTest, AConsumerHandedAHeaderFailsLoudly) {
    const app::SessionSnapshot header = state->findSession(QStringLiteral("stored-3"));
    ASSERT_TRUE(header);
    ASSERT_FALSE(header->hasTranscript());
    EXPECT_THROW((void)sessions::transcriptForCopy(*header, false), sessions::TranscriptNotLoaded);
    // The segments throw by themselves, so code that reads a line directly is stopped just like
    // transcriptForCopy above.
    EXPECT_THROW((void)header->segments.front(), sessions::TranscriptNotLoaded);
    // Through the one way to the lines, the same consumer works.
    EXPECT_EQ(sessions::transcriptForCopy(*state->wholeSession(QStringLiteral("stored-3")), false),
              sessions::transcriptForCopy(*store->load(QStringLiteral("stored-3")), false));
}

TEST_F(HeadersTest, LoadSessionReadsOnTheStoresQueue) {
    std::optional<app::SessionSnapshot> got;
    // The lambda captures nothing and takes its references as parameters: a coroutine frame keeps
    // its parameters, while captures would live in the closure, a temporary that is gone after
    // this statement.
    [](AppState& s, std::optional<app::SessionSnapshot>& out) -> QCoro::Task<> {
        out = co_await s.loadSession(QStringLiteral("stored-5"));
    }(*state, got);
    // The outer optional tells that the coroutine has stored a result; the snapshot inside could
    // still be null, hence the second check.
    ASSERT_TRUE(testsupport::waitUntil([&] { return got.has_value(); }, 10000));
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, *store->load(QStringLiteral("stored-5")));
    EXPECT_EQ(state->findSession(QStringLiteral("stored-5")), *got);
}

TEST_F(HeadersTest, EditsOfAHeaderKeepTheStoredLines) {
    const QString id = QStringLiteral("stored-7");
    const Session before = *store->load(id);
    state->library().updateNotes(QStringLiteral("typed"), id);
    state->library().rename(id, QStringLiteral("Renamed"));
    // The typed text is held back at first. It is flushed, then the journal, and then the saves
    // are waited for; a load before that could still return the old note.
    state->library().flushPendingNotes();
    state->flushJournal();
    state->storage().waitForSaves();
    EXPECT_FALSE(state->findSession(id)->hasTranscript()) << "an edit of the text reads no line";
    const Session after = *store->load(id);
    EXPECT_EQ(after.notes, QStringLiteral("typed"));
    EXPECT_EQ(after.title, QStringLiteral("Renamed"));
    EXPECT_EQ(after.segments, before.segments);
    // A change through the update rule may touch the lines: the note is read whole first.
    state->updateStoredSession(id, [](Session& s) { s.segments[0].text = QStringLiteral("corrected"); });
    state->storage().waitForSaves();
    EXPECT_EQ(store->load(id)->segments[0].text, QStringLiteral("corrected"));
    // Correcting one line through a header must not cost the other 46 of this note's 47.
    EXPECT_EQ(store->load(id)->segments.size(), before.segments.size());
}

// Long notes and summaries are listed cut to their start at launch while they
// are read whole behind the list; nothing that reads or saves them sees them cut.
struct LongTextsTest : ::testing::Test, apptest::AppStateTestBed {
    static constexpr int kNotes = 6;
    std::unique_ptr<AppState> state;

    // Repeats filler up to at least three times the listed length and puts the marker last, for
    // example "notesend3", so a text that was cut cannot contain it.
    static QString longText(const char* last, int n) {
        QString text = QStringLiteral("## Heading %1\n\n").arg(n);
        while (text.size() < 3 * app::Library::kListedTextChars) text += QStringLiteral("words and more words ");
        return text + QString::fromLatin1(last) + QString::number(n);
    }
    LongTextsTest() {
        useDatabase();
        for (int n = 0; n < kNotes; ++n) {
            Session s = storedNote(n, 10);
            s.notes = longText("notesend", n);
            s.summary = longText("summaryend", n);
            store->save(s);
        }
        // One short enough to be listed as it is.
        Session shortNote = storedNote(kNotes, 3);
        shortNote.notes = QStringLiteral("short notes");
        store->save(shortNote);
        state = build(recordingDependencies());
    }
};

TEST_F(LongTextsTest, RowsShowTheSameWhileTheTextsAreReadWhole) {
    // A copy taken right after the launch, so the rows stay as first listed while the library goes
    // on reading the texts.
    const app::SessionList rows = state->library().sessions();
    ASSERT_EQ(rows.size(), kNotes + 1);
    int cut = 0;
    for (const app::SessionSnapshot& row : rows) {
        const Session stored = *store->load(row->id);
        SCOPED_TRACE(row->id.toStdString());
        EXPECT_EQ(app::notePreview(*row), app::notePreview(stored));
        EXPECT_TRUE(stored.notes.startsWith(row->notes));
        // Adds one for each row shorter than its stored notes; the six long notes count and the
        // short one does not.
        cut += row->notes.size() < stored.notes.size();
    }
    EXPECT_EQ(cut, kNotes) << "long texts are listed cut, short ones as they are";
    // Every reader of the texts gets them whole.
    for (const app::SessionSnapshot& s : state->library().sessionsWithTexts())
        EXPECT_EQ(*s, store->load(s->id)->header());
    for (const app::SessionSnapshot& row : state->library().sessions())
        EXPECT_EQ(row->notes, store->load(row->id)->notes) << "the list now shows them whole";
}

TEST_F(LongTextsTest, ChangesAndSearchRightAfterLaunchSeeTheWholeTexts) {
    const QString renamed = QStringLiteral("stored-1");
    const QString typed = QStringLiteral("stored-2");
    // The expected texts are taken from the store before any edit, since both notes are about to
    // be saved again.
    const QString summaryOf2 = *store->load(typed)->summary;
    const Session before = *store->load(renamed);
    state->library().rename(renamed, QStringLiteral("Renamed"));
    state->library().updateNotes(QStringLiteral("typed"), typed);
    state->library().flushPendingNotes();
    state->storage().waitForSaves();
    EXPECT_EQ(store->load(renamed)->notes, before.notes);
    EXPECT_EQ(store->load(renamed)->summary, before.summary);
    EXPECT_EQ(store->load(typed)->notes, QStringLiteral("typed"));
    // New notes replace the old ones, but the summary, which was listed cut as well, has to be
    // stored in full.
    EXPECT_EQ(*store->load(typed)->summary, summaryOf2);
    EXPECT_EQ(*state->findSession(renamed), store->load(renamed)->header());
}

TEST_F(LongTextsTest, SearchFindsWhatComesAfterTheCut) {
    for (const char* query : {"notesend3", "summaryend4"}) {
        SCOPED_TRACE(query);
        const app::SessionList found = state->searchResults(QString::fromLatin1(query));
        ASSERT_EQ(found.size(), 1);
        // The query's last digit names the note: "notesend3" must find stored-3 and nothing else.
        EXPECT_EQ(found.first()->id, QStringLiteral("stored-") + QString::fromLatin1(query).right(1));
    }
}

}  // namespace
