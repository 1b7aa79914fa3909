/*
 * Checks how an invitation's text is reduced to its agenda. Whole texts go through clean(), which
 * filters lines, tidies white space and applies the length limits, while single lines go to
 * isWorthKeeping() directly. The limits are tested at their exact edges, with combined characters
 * and flags to prove that user-perceived characters are counted and not UTF-16 units.
 */
#include "core/Graphemes.h"
#include "llm/AgendaCleaner.h"

#include <gtest/gtest.h>

#include <optional>

using llm::AgendaCleaner;

namespace {
std::optional<QString> cleaned(const char* text) { return AgendaCleaner::clean(QString::fromUtf8(text)); }
}  // namespace

TEST(AgendaCleaner, KeepsTheAgendaOfAnInvitation) {
    const char* invitation = "Agenda:\r\n"
                             "- Review the launch plan\r\n"
                             "\r\n\r\n\r\n"
                             "- Budget for Q3\r\n"
                             "────────\r\n"
                             "-----------------------------\r\n"
                             "• • •\r\n"
                             "Join Zoom Meeting\r\n"
                             "https://example.zoom.us/j/123456789\r\n"
                             "Meeting ID: 123 456 7890\r\n"
                             "PASSCODE: 998877\r\n"
                             "+1 646 558 8656,,123456789# US (New York)\r\n"
                             "(646) 558-8656\r\n"
                             "   \t Notes from last time \u3000\r\n";
    // CRLF becomes LF, the three empty lines shrink to one, and the last line loses its tab and
    // its ideographic space. The row of box-drawing characters stays, while the row of hyphens and
    // the row of bullets go.
    EXPECT_EQ(cleaned(invitation),
              QStringLiteral("Agenda:\n- Review the launch plan\n\n- Budget for Q3\n────────\nNotes from last time"));
}

TEST(AgendaCleaner, LinesByRule) {
    struct Case {
        const char* line;
        bool kept;
    };
    // Digits drop a line only when there are at least 7 of them and they make up more than 0.4 of
    // it. "PIN 1234567 ok" has 7 of 14 and goes; "Call 123456 ok" has 6 of 14, about 0.43, and
    // stays because 6 are too few. An empty line is kept here since it separates paragraphs.
    const Case cases[] = {
        {"", true},
        {"Discuss the roadmap", true},
        {"Please DO NOT SHARE THIS link", false},
        {"Click here to JOIN WITH GOOGLE MEET", false},
        {"HTTPS://meet.example.com/abc", false},
        {"See http://example.com for details", true},
        {"- - - - -", false},
        {"=== *** ~~~ ___", false},
        {"\u2014\u2013\u00B7\u2022", false},
        {"- Roadmap", true},
        {"+44 20 7946 0958", false},
        {"(020) 7946-0958", false},
        {"12345678", false},                                        // too short for the phone pattern, but all digits
        {"Room 1234567 is booked for the whole day", true},         // 7 digits among 40
        {"PIN 1234567 ok", false},                                  // 7 digits among 14
        {"Call 123456 ok", true},                                   // only 6 digits
        {"\u0661\u0662\u0663\u0664\u0665\u0666\u0667 abc", false},  // Arabic-Indic digits are numeric
        {"\u2460\u2461\u2462\u2463\u2464\u2465\u2466 circled numbers here ok", true},  // 7 among 30
    };
    for (const Case& c : cases) EXPECT_EQ(AgendaCleaner::isWorthKeeping(QString::fromUtf8(c.line)), c.kept) << c.line;
    // A numeric ratio of exactly 0.4 stays.
    EXPECT_TRUE(AgendaCleaner::isWorthKeeping(QStringLiteral("1a2b3c4d5e6f7g8hijkl")));
    // One letter less makes it 8 digits of 19, about 0.42, which is over the limit; the line above
    // has 8 of 20.
    EXPECT_FALSE(AgendaCleaner::isWorthKeeping(QStringLiteral("1a2b3c4d5e6f7g8hijk")));
}

TEST(AgendaCleaner, LengthLimitsCountCharacters) {
    EXPECT_EQ(AgendaCleaner::clean(std::nullopt), std::nullopt);
    EXPECT_EQ(cleaned(""), std::nullopt);
    EXPECT_EQ(cleaned("   \n\n  "), std::nullopt);
    // This text has 19 characters and the next one 20, so 20 is the shortest length accepted.
    EXPECT_EQ(cleaned("nineteen characters"), std::nullopt);
    EXPECT_EQ(cleaned("twenty characters!!!"), QStringLiteral("twenty characters!!!"));
    // 19 user-perceived characters, more UTF-16 units: still too short.
    const QString flags = QString::fromUtf8("Team 🇩🇪🇫🇷 e\u0301vents sync");
    // The two flags take four units each and the accented letter two, which makes 26 UTF-16 units
    // for 19 characters.
    EXPECT_EQ(AgendaCleaner::clean(flags), std::nullopt);

    QString longText;
    for (int i = 0; i < 100; ++i) longText += QStringLiteral("Topic number %1 to discuss\n").arg(i % 10);
    longText += QString(5000 - longText.size(), u'x');
    const std::optional<QString> out = AgendaCleaner::clean(longText);
    ASSERT_TRUE(out);
    // Each topic line is 26 units long, so 38 lines make 988 and the cut falls 12 units into the
    // next one, right after "number". No blank stands at the cut, so the size is exactly 1000.
    EXPECT_EQ(out->size(), 1000);
    EXPECT_TRUE(longText.startsWith(*out));

    // The cut never splits a character made of several code units.
    const QString accents = QString(1200, u'a').replace(0, 1200, QString::fromUtf8("e\u0301").repeated(600));
    const std::optional<QString> cut = AgendaCleaner::clean(accents);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->size(), 1200);  // 600 clusters, all kept
    const std::optional<QString> cutLong = AgendaCleaner::clean(QString::fromUtf8("e\u0301").repeated(1500));
    ASSERT_TRUE(cutLong);
    // Of the 1500 clusters 1000 remain, at two units each.
    EXPECT_EQ(cutLong->size(), 2000);

    // Lines of plain and combined characters: the cut falls after the 1000th cluster.
    QString mixed;
    for (int i = 0; i < 40; ++i)
        mixed += QStringLiteral("Plain words on line %1 of the agenda\n").arg(QChar(u'a' + i % 26)) +
                 QString::fromUtf8("ü\u0308").repeated(7) + QLatin1Char('\n');
    const std::optional<QString> mixedCut = AgendaCleaner::clean(mixed);
    ASSERT_TRUE(mixedCut);
    // A pair of lines has 36 + 8 = 44 clusters, line breaks included. After 22 pairs, 968
    // clusters, the cut falls 32 into the next pair, inside the word "agenda".
    EXPECT_EQ(core::text::Graphemes::count(*mixedCut), 1000);
    EXPECT_TRUE(mixed.startsWith(*mixedCut));
}
