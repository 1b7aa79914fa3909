/*
 * Checks which field of a session a text query hits, and the order in which matching sessions are
 * returned. The tests build sessions in memory through the small helpers, then ask either for the
 * best field of one session or for the filtered list of several. Both paths go through the same
 * ranking: title first, then attendee, notes, summary and transcript. The helper gives its
 * sessions one common title, so a test that aims at another field has to use a query that the
 * title does not contain.
 */
#include "core/TextSearch.h"
#include "sessions/SessionSearch.h"

#include <gtest/gtest.h>

using sessions::Participant;
using sessions::Session;
using Field = sessions::SessionSearch::Field;

namespace {

Session session(const char* id) {
    Session s;
    s.id = QString::fromLatin1(id);
    s.title = QStringLiteral("Weekly sync");
    return s;
}

Session::Segment spokenLine(const char* speaker, const char* text) {
    Session::Segment seg;
    seg.speaker = QString::fromUtf8(speaker);
    seg.text = QString::fromUtf8(text);
    return seg;
}

std::vector<QString> searchIds(const std::vector<const Session*>& sessions) {
    std::vector<QString> out;
    for (const Session* s : sessions) out.push_back(s->id);
    return out;
}

Participant person(const char* name, std::optional<QString> email = std::nullopt) {
    Participant p;
    p.name = QString::fromUtf8(name);
    p.email = std::move(email);
    return p;
}

// Gives the best-ranked field that holds the query, or nullopt when no searched field does, so a
// test can tell a hit in the wrong field from a miss.
std::optional<Field> rankOf(const Session& s, const char* query) {
    return sessions::SessionSearch::bestMatch(s, core::text::InsensitiveQuery(QString::fromUtf8(query)));
}

}  // namespace

TEST(SessionSearch, RanksTitleAttendeeNotesSummaryTranscript) {
    Session transcript = session("transcript");
    transcript.segments = {spokenLine("You", "let's talk about the zebra")};
    Session summary = session("summary");
    summary.summary = QStringLiteral("# Zebra crossing");
    Session notes = session("notes");
    notes.notes = QStringLiteral("- zebra");
    Session attendee = session("attendee");
    attendee.attendees = {QStringLiteral("zebra@zoo.example")};
    Session email = session("email");
    email.participants = {person("Zed", QStringLiteral("ZEBRA@zoo.example"))};
    Session speaker = session("speaker");
    speaker.segments = {spokenLine("Speaker 1", "hello"), spokenLine("Dr Zebra", "hi")};
    Session title = session("title");
    title.title = QStringLiteral("Zebra plans");
    title.segments = {spokenLine("You", "zebra")};
    Session none = session("none");

    // The input is deliberately not in rank order. Speaker, attendee and email share the attendee
    // rank, so these three come out in their input order, while title moves from last to first and
    // none is left out.
    const std::vector<Session> all = {transcript, summary, none, notes, speaker, attendee, email, title};
    EXPECT_EQ(searchIds(sessions::SessionSearch::filter(all, QStringLiteral("zebra"))),
              (std::vector<QString>{"title", "speaker", "attendee", "email", "notes", "summary", "transcript"}));
    // This session also says "zebra" in a line; the better rank decides, not the last field that
    // matches.
    EXPECT_EQ(rankOf(title, "zebra"), Field::title);
    EXPECT_EQ(rankOf(email, "zebra"), Field::attendee);
    EXPECT_EQ(rankOf(none, "zebra"), std::nullopt);
}

TEST(SessionSearch, BlankQueryKeepsEverySessionInOrder) {
    const std::vector<Session> all = {session("b"), session("a"), session("c")};
    for (const char* query : {"", "  ", " \n\t "})
        EXPECT_EQ(searchIds(sessions::SessionSearch::filter(all, QString::fromLatin1(query))),
                  (std::vector<QString>{"b", "a", "c"}))
            << query;
}

TEST(SessionSearch, QueryIsTrimmedButInnerSpacesCount) {
    Session s = session("s");
    s.notes = QStringLiteral("the road map");
    const std::vector<Session> all = {s};
    // The outer spaces and the newline are cut before matching, leaving "road map"; the space
    // inside it must still be found in the text.
    EXPECT_EQ(sessions::SessionSearch::filter(all, QStringLiteral("  road map\n")).size(), 1u);
    EXPECT_TRUE(sessions::SessionSearch::filter(all, QStringLiteral("roadmap")).empty());
}

TEST(SessionSearch, IgnoresCaseAndDiacritics) {
    Session s = session("s");
    s.title = QString::fromUtf8("Café plans");
    EXPECT_EQ(rankOf(s, "cafe"), Field::title);
    EXPECT_EQ(rankOf(s, "CAFÉ"), Field::title);
}

TEST(SessionSearch, EqualRanksKeepInputOrder) {
    Session first = session("first"), second = session("second");
    first.segments = {spokenLine("You", "budget review")};
    second.segments = {spokenLine("You", "Budget")};
    // Both match in the transcript, so neither outranks the other, and "second" stays ahead
    // because it was passed in first.
    const std::vector<Session> both = {second, first};
    EXPECT_EQ(searchIds(sessions::SessionSearch::filter(both, QStringLiteral("budget"))),
              (std::vector<QString>{"second", "first"}));
}

TEST(SessionSearch, GenericSpeakerLabelsAreNotSearched) {
    Session s = session("s");
    s.segments = {spokenLine("Speaker 1", "hello"), spokenLine("Speaker 2", "hi"), spokenLine("Them", "over to them"),
                  spokenLine("Host", "welcome")};
    EXPECT_EQ(rankOf(s, "speaker"), std::nullopt);
    // The hit comes from the spoken text "over to them". Had the label "Them" been searched as a
    // name, the rank would be attendee.
    EXPECT_EQ(rankOf(s, "them"), Field::transcript);
    // "Host" is not a generic label, so it ranks as a person's name, and a part of the word is
    // enough.
    EXPECT_EQ(rankOf(s, "hos"), Field::attendee);
}

TEST(SessionSearch, ParticipantWithoutEmailIsSkipped) {
    Session s = session("s");
    s.participants = {person("Zora"), person("Ann", QStringLiteral("z@x.io"))};
    EXPECT_EQ(rankOf(s, "zora"), std::nullopt);  // names are not searched
    EXPECT_EQ(rankOf(s, "x.io"), Field::attendee);
}

TEST(SessionSearch, FieldFromRaw) {
    EXPECT_EQ(sessions::SessionSearch::fieldFromRaw(0), Field::title);
    EXPECT_EQ(sessions::SessionSearch::fieldFromRaw(4), Field::transcript);
    // Raw values run from 0 to 4; one past either end gives nullopt instead of an invalid field.
    EXPECT_EQ(sessions::SessionSearch::fieldFromRaw(5), std::nullopt);
    EXPECT_EQ(sessions::SessionSearch::fieldFromRaw(-1), std::nullopt);
}
