// The texts the summariser sends, byte for byte, and the clean-up of replies.
#include "llm/LlmTestSupport.h"
#include "llm/MeetingContext.h"
#include "llm/NoteTemplate.h"
#include "llm/SummaryPrompt.h"
#include "llm/SummaryTestSupport.h"

#include <gtest/gtest.h>

using llm::MeetingContext;
using llm::SummaryPrompt;
using namespace summarytest;

namespace {

// Gives the whole text if it has no line feed.
QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

}  // namespace

// The counts after the fixture comparison pin down details that are hard to see in a failed byte
// comparison.
TEST(SummaryPrompt, SystemPromptMatchesTheFixtureByteForByte) {
    const QByteArray expected = fixture("summary-system-prompt.txt");
    EXPECT_EQ(SummaryPrompt::systemPrompt().toUtf8(), expected);
    // With no line feed at the end, 55 line feeds make 56 lines.
    EXPECT_EQ(SummaryPrompt::systemPrompt().count(QLatin1Char('\n')), 55);
    EXPECT_FALSE(SummaryPrompt::systemPrompt().endsWith(QLatin1Char('\n')));
    // U+2013 and U+2014 look nearly alike in an editor, so each dash is counted separately to
    // catch one swapped for the other.
    EXPECT_EQ(SummaryPrompt::systemPrompt().count(QChar(0x2013)), 9);
    EXPECT_EQ(SummaryPrompt::systemPrompt().count(QChar(0x2014)), 4);
}

// Only absent or empty guidance is left out. A single blank is still appended, so the test for
// emptiness must not trim first.
TEST(SummaryPrompt, GuidanceFollowsTwoLineFeedsUntrimmed) {
    const QString& prompt = SummaryPrompt::systemPrompt();
    EXPECT_EQ(SummaryPrompt::systemMessage(std::nullopt), prompt);
    EXPECT_EQ(SummaryPrompt::systemMessage(QString()), prompt);
    EXPECT_EQ(SummaryPrompt::systemMessage(QStringLiteral("x")), prompt + QStringLiteral("\n\nx"));
    EXPECT_EQ(SummaryPrompt::systemMessage(QStringLiteral("  Focus on risks.\n")),
              prompt + QStringLiteral("\n\n  Focus on risks.\n"));
    EXPECT_EQ(SummaryPrompt::systemMessage(QStringLiteral(" ")), prompt + QStringLiteral("\n\n "));
}

// The transcript is passed in beside the session, so each call has to derive it from the same
// session's segments.
TEST(SummaryPrompt, UserMessagesMatchTheFixturesByteForByte) {
    const Session full = fullSession();
    EXPECT_EQ(SummaryPrompt::userMessage(full, SummaryPrompt::transcriptText(full.segments)).toUtf8(),
              fixture("user-message-full.txt"));
    const Session bare = bareSession();
    EXPECT_EQ(SummaryPrompt::userMessage(bare, SummaryPrompt::transcriptText(bare.segments)).toUtf8(),
              fixture("user-message-bare.txt"));
}

// Covers the whole path from template to encoded JSON: the resolved template's fragment goes in as
// guidance, next to the session and the model name.
TEST(SummaryPrompt, RequestMatchesTheFixtureByteForByte) {
    const auto oneOnOne =
        llm::NoteTemplate::resolve(QStringLiteral("builtin.one-on-one"), llm::NoteTemplate::builtins());
    const auto request =
        SummaryPrompt::request(fullSession(), oneOnOne.promptFragment, QStringLiteral("Qwen/Qwen3.6-27B-FP8"));
    // The request is absent when there is nothing to summarise, so it is checked before it is
    // dereferenced.
    ASSERT_TRUE(request);
    EXPECT_EQ(QByteArray::fromStdString(request->encoded()), fixture("request-full.json"));
}

// Both a transcript of blank segments and one without segments give an empty text, and an empty
// text gives no request at all.
TEST(SummaryPrompt, TranscriptLeavesOutEchoesAndWordlessLines) {
    Session s = session();
    s.segments = echoOnlyMicrophone();
    EXPECT_EQ(SummaryPrompt::transcriptText(s.segments),
              QStringLiteral("Them: We should move the launch to next Tuesday"));

    s.segments = {you(QStringLiteral("  \n"), 0, 1000), them(QString(), 2000, 3000)};
    EXPECT_EQ(SummaryPrompt::transcriptText(s.segments), QString());
    EXPECT_FALSE(SummaryPrompt::request(s, std::nullopt, QStringLiteral("m")));
    s.segments.clear();
    EXPECT_FALSE(SummaryPrompt::request(s, std::nullopt, QStringLiteral("m")));
}

// The limit is 350000 characters: up to 210000 from the head, then the marker, then as much of the
// tail as still fits.
TEST(SummaryPrompt, PrepareTranscriptKeepsHeadAndTailAroundTheMarker) {
    const QString& marker = SummaryPrompt::elisionMarker();
    // The lengths below are worked out with 38, so another marker size ends the test here instead
    // of causing confusing failures later.
    ASSERT_EQ(marker.size(), 38);

    // Exactly at the limit nothing is cut. Outer white space is trimmed before measuring, so the
    // second input of 350004 units also passes whole.
    const QString exact(350000, u'a');
    EXPECT_EQ(SummaryPrompt::prepareTranscript(exact), (SummaryPrompt::PreparedTranscript{exact, false}));
    EXPECT_EQ(SummaryPrompt::prepareTranscript(QStringLiteral(" \n") + exact + QStringLiteral("\t ")),
              (SummaryPrompt::PreparedTranscript{exact, false}));

    // One character over the limit: the tail gets 350000 - 210000 - 38 = 139962 characters, so 39
    // of the 140001 t's are lost to make room for the marker.
    const QString over = QString(210000, u'h') + QString(140001, u't');
    const auto cut = SummaryPrompt::prepareTranscript(over);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text.size(), 350000);
    EXPECT_EQ(cut.text, QString(210000, u'h') + marker + QString(350000 - 210000 - 38, u't'));

    // White space at both cuts is dropped; the tail is measured before its own trim.
    QString spaced = QString(209990, u'a') + QString(20, u' ');
    // The b's fill positions 210010 to 260027 and must vanish entirely. The head's 210000
    // characters end in ten blanks and trim to 209990, which leaves 350000 - 209990 - 38 = 139972
    // for the tail. That tail starts at 260028 with the five blanks, which are then trimmed
    // without being made up for, so the result is 349995 long.
    spaced += QString(260028 - spaced.size(), u'b');
    spaced += QString(5, u' ') + QString(400000 - 260033, u'c');
    const auto trimmedCuts = SummaryPrompt::prepareTranscript(spaced);
    EXPECT_TRUE(trimmedCuts.truncated);
    EXPECT_EQ(trimmedCuts.text, QString(209990, u'a') + marker + QString(400000 - 260033, u'c'));
}

// All limits count user-perceived characters, not UTF-16 units. The text has 210000 + 39 + 1 +
// 139961 = 350001 characters, one too many, so just the 39 b's give way to the marker. Counting
// units would cut through the family or the thumb.
TEST(SummaryPrompt, PrepareTranscriptNeverSplitsACharacter) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // one character, 8 units
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");                         // one character, 4 units
    // Character 210000 is the family; the tail of 139962 characters starts with the thumb.
    const QString text = QString(209999, u'a') + family + QString(39, u'b') + thumb + QString(139961, u'c');
    const auto cut = SummaryPrompt::prepareTranscript(text);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.text,
              QString(209999, u'a') + family + SummaryPrompt::elisionMarker() + thumb + QString(139961, u'c'));
}

// Trimming comes before the cut, and a title left empty by it becomes "Voice call".
TEST(SummaryPrompt, TitleIsTrimmedCutTo200CharactersOrAPlaceholder) {
    struct Case {
        QString title;
        QString expected;
    };
    // Two code points and four units, but one character: after 199 x's it is the 200th and must
    // stay whole, while the y's after it go.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    const Case cases[] = {
        {QStringLiteral(" \t\n"), QStringLiteral("Voice call")},
        {QString(), QStringLiteral("Voice call")},
        {QStringLiteral("  Design review  "), QStringLiteral("Design review")},
        {QString(250, u'x'), QString(200, u'x')},
        {QString(199, u'x') + flag + QString(50, u'y'), QString(199, u'x') + flag},
        {QString(200, u'z'), QString(200, u'z')},
    };
    // The transcript is the same for each row, as only the first line of the message is compared.
    // A failure prints the title's length, since some titles are long or blank.
    for (const Case& c : cases) {
        Session s = session(c.title);
        EXPECT_EQ(firstLine(SummaryPrompt::userMessage(s, QStringLiteral("Them: hi"))),
                  QStringLiteral("Meeting title: ") + c.expected)
            << c.title.size();
    }
}

// Notes that are absent, empty or blank give no block, so the message never gets a heading with
// nothing below it.
TEST(SummaryPrompt, NotesBlockIsTrimmedAndCutTo10000Characters) {
    EXPECT_FALSE(SummaryPrompt::notesBlock(std::nullopt));
    EXPECT_FALSE(SummaryPrompt::notesBlock(QString()));
    EXPECT_FALSE(SummaryPrompt::notesBlock(QStringLiteral(" \n\t ")));

    // The leading blanks are trimmed before the cut, so they use up none of the 10000 characters.
    const auto block = SummaryPrompt::notesBlock(QStringLiteral("\n  ") + QString(12000, u'n') + QStringLiteral("  "));
    ASSERT_TRUE(block);
    // The six units of "said:\n" are skipped to reach the first note character. Comparing from
    // there to the end also proves that nothing follows the notes.
    const qsizetype header = block->indexOf(QStringLiteral("said:\n")) + 6;
    EXPECT_EQ(block->mid(header), QString(10000, u'n'));
    EXPECT_TRUE(block->startsWith(QStringLiteral("The attendee's own rough notes, typed during the meeting")));

    // After 9999 n's this is character 10000, although it ends at unit 10001. A cut by units would
    // drop the accent and leave a bare e.
    const QString accent = QStringLiteral("e\u0301");  // one character, 2 units
    const auto accented = SummaryPrompt::notesBlock(QString(9999, u'n') + accent + QStringLiteral("tail"));
    ASSERT_TRUE(accented);
    EXPECT_TRUE(accented->endsWith(QString(9999, u'n') + accent));
}

// Twelve is the last count that is listed in full; thirteen needs the singular "other" and
// fourteen the plural.
TEST(SummaryPrompt, AttendeeListNamesTwelveAndCountsTheRest) {
    struct Case {
        int attendees;
        QString ending;
    };
    const Case cases[] = {
        {12, QStringLiteral("p11, p12")},
        {13, QStringLiteral("p11, p12, and 1 other")},
        {14, QStringLiteral("p11, p12, and 2 others")},
    };
    for (const Case& c : cases) {
        MeetingContext context;
        // Numbering from 1 makes each name show its position, so "p11, p12" proves where the list
        // was cut.
        for (int i = 1; i <= c.attendees; ++i) context.attendees << QStringLiteral("p%1").arg(i);
        const auto block = context.promptBlock();
        ASSERT_TRUE(block);
        // Field 1 is the second line, below the block's introduction.
        const QString line = block->section(QLatin1Char('\n'), 1, 1);
        EXPECT_TRUE(line.startsWith(QStringLiteral("Invited attendees: p1, p2, "))) << line.toStdString();
        EXPECT_TRUE(line.endsWith(c.ending)) << line.toStdString();
    }
}

// An empty agenda counts as none, so it gives no block either.
TEST(SummaryPrompt, ContextBlockFromParticipantsAttendeesAndAgenda) {
    using RSVP = Participant::RSVP;
    MeetingContext none;
    EXPECT_FALSE(none.promptBlock());
    none.agenda = QString();
    EXPECT_FALSE(none.promptBlock());

    // Participants who all declined hide the plain attendees and leave nothing to say.
    MeetingContext declined;
    declined.attendees = {QStringLiteral("someone@example.com")};
    declined.participants = {invitee(QStringLiteral("Dev"), RSVP::declined, true)};
    EXPECT_TRUE(declined.attendeeLines().isEmpty());
    EXPECT_FALSE(declined.promptBlock());

    MeetingContext tagged;
    // Eve is added first but listed second. The tags show the order role, reply, optional, and
    // needsAction reads as "no reply".
    tagged.participants = {invitee(QStringLiteral("Eve"), RSVP::needsAction),
                           invitee(QStringLiteral("Zoe"), RSVP::accepted, true, true)};
    EXPECT_EQ(tagged.attendeeLines(),
              (QStringList{QStringLiteral("Zoe (organizer, accepted, optional)"), QStringLiteral("Eve (no reply)")}));

    MeetingContext agendaOnly;
    // The indent and the final blank must survive: the agenda is inserted as it stands, unlike the
    // notes.
    agendaOnly.agenda = QStringLiteral("Roadmap\n  - pricing ");
    const auto block = agendaOnly.promptBlock();
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->endsWith(QStringLiteral("was:\nAgenda from the invite:\nRoadmap\n  - pricing ")));
}

// Text before the first line that starts with exactly three hashes and a blank is dropped; without
// such a line the whole reply stays. A bullet loses one closing full stop together with the blanks
// after it. Three dots are an ellipsis and stay, while "y.." becomes "y.". In the carriage return
// row, "- b.\r" loses its \r as one of those blanks, but the heading keeps its own.
TEST(SummaryPrompt, NormalizeMarkdownTable) {
    struct Case {
        const char* name;
        QString reply;
        QString expected;
    };
    const Case cases[] = {
        {"preamble dropped, bullet's full stop removed",
         QStringLiteral("Here is the summary:\n\n### Budget\n- Spend is flat.\n- Ask again..."),
         QStringLiteral("### Budget\n- Spend is flat\n- Ask again...")},
        {"heading first, text keeps its full stop", QStringLiteral("  ### Plan\nPlain sentence.\n- done.   \n"),
         QStringLiteral("### Plan\nPlain sentence.\n- done")},
        {"a bullet without a full stop keeps its trailing blanks",
         QStringLiteral("### A\n- ok   \n  - nested child.\n-not a bullet."),
         QStringLiteral("### A\n- ok   \n  - nested child\n-not a bullet.")},
        {"two hashes: only trimmed and bullets cleaned", QStringLiteral("Intro.\n## Two\n# One.\n- x.\n- y.."),
         QStringLiteral("Intro.\n## Two\n# One.\n- x\n- y.")},
        {"four hashes or none after ### are not the first heading",
         QStringLiteral("Intro.\n#### Deep\n###NoSpace\n- z."), QStringLiteral("Intro.\n#### Deep\n###NoSpace\n- z")},
        {"preamble before a deeper heading line starting ###",
         QStringLiteral("Sure!\n### Q3 hiring plan\n  - two roles."),
         QStringLiteral("### Q3 hiring plan\n  - two roles")},
        {"line feeds with carriage returns", QStringLiteral("Intro\r\n### A\r\n- b.\r\n- c"),
         QStringLiteral("### A\r\n- b\n- c")},
        {"a full stop with a mark on it is not a full stop", QStringLiteral("- a.\u0301"),
         QStringLiteral("- a.\u0301")},
        {"blank reply", QStringLiteral(" \n\t"), QString()},
    };
    // The rows fail independently, and the name tells which rule broke.
    for (const Case& c : cases) EXPECT_EQ(SummaryPrompt::normalizeMarkdown(c.reply), c.expected) << c.name;
}
