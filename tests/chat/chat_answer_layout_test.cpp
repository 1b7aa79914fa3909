// An answer cut into prose blocks and citation rows where the quoted lines stood.
#include "chat/ChatAnswerLayout.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using chat::ChatAnswerLayout;
using chat::ChatCitation;
using chat::ChatCitationParser;
using Segment = ChatAnswerLayout::Segment;

namespace {

std::vector<Segment> laidOut(const QString& answer) {
    // The citations are parsed from the same text that is cut, so their line numbers fit it.
    return ChatAnswerLayout::segments(answer, ChatCitationParser::parse(answer, {}));
}

ChatCitation quoted(std::int64_t index, const QString& quote, std::int64_t line) {
    return ChatCitation{index, std::nullopt, std::nullopt, QStringLiteral("Ada"), quote, line};
}

TEST(ChatAnswerLayout, CutsProseAroundTheCitationLines) {
    // Blank lines around prose are trimmed and those inside it stay. A stretch of nothing but
    // white space, as between the two quotes in the third case, gives no segment at all.
    const struct {
        QString answer;
        std::vector<Segment> segments;
    } cases[] = {
        {QStringLiteral("It ships Friday. Ada owns it.\n\n> [1] Ada: \"Friday\"\n> [2] Ada: \"mine\""),
         {Segment::ofProse(QStringLiteral("It ships Friday. Ada owns it.")),
          Segment::ofCitation(quoted(1, QStringLiteral("Friday"), 2)),
          Segment::ofCitation(quoted(2, QStringLiteral("mine"), 3))}},
        {QStringLiteral("> [1] Ada: \"one\"\nBetween.\n> [2] Ada: \"two\""),
         {Segment::ofCitation(quoted(1, QStringLiteral("one"), 0)), Segment::ofProse(QStringLiteral("Between.")),
          Segment::ofCitation(quoted(2, QStringLiteral("two"), 2))}},
        {QStringLiteral("> [1] Ada: \"one\"\n  \n\n> [2] Ada: \"two\""),
         {Segment::ofCitation(quoted(1, QStringLiteral("one"), 0)),
          Segment::ofCitation(quoted(2, QStringLiteral("two"), 3))}},
        {QStringLiteral("\nFirst.\n\nSecond.\n\n"), {Segment::ofProse(QStringLiteral("First.\n\nSecond."))}},
        {QString(), {}},
        {QStringLiteral(" \n\t"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(laidOut(c.answer), c.segments) << c.answer.toStdString();
}

TEST(ChatAnswerLayout, ACitationOfNoLineOfTheAnswerShowsNothing) {
    const std::vector<Segment> segments =
        ChatAnswerLayout::segments(QStringLiteral("Short."), {quoted(1, QStringLiteral("elsewhere"), 5)});
    EXPECT_EQ(segments, std::vector<Segment>{Segment::ofProse(QStringLiteral("Short."))});
}

TEST(ChatAnswerLayout, IdentitiesNameTheCitationAndTheProseText) {
    const std::vector<Segment> segments =
        laidOut(QStringLiteral("Same.\n> [3] Ada: \"one\"\nSame.\n> [3] Ada: \"one\""));
    // An assertion that stops the test, because the checks below index up to 3.
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[1].id(), QStringLiteral("c:3-1"));
    // Both quotes are number 3 with the same text; only the line at the end of the id tells them
    // apart.
    EXPECT_EQ(segments[3].id(), QStringLiteral("c:3-3"));
    // A prose id comes from the text alone, so two equal blocks in one answer share it.
    EXPECT_EQ(segments[0].id(), segments[2].id());
    EXPECT_TRUE(segments[0].id().startsWith(QStringLiteral("p:")));
    EXPECT_NE(segments[0].id(), Segment::ofProse(QStringLiteral("Other.")).id());
}

}  // namespace
