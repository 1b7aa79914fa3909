// Quoted lines of an answer tied to their meetings, and their stored form.
#include "chat/ChatCitation.h"
#include "core/JsonFields.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

using chat::ChatCitation;
using chat::ChatCitationParser;
using chat::ChatCorpus;

namespace {

ChatCorpus citationCatalogue() {
    ChatCorpus corpus;
    for (std::int64_t i = 1; i <= 3; ++i) {
        ChatCorpus::Entry e;
        e.index = i;
        e.sessionID = QStringLiteral("id-%1").arg(i);
        e.title = QStringLiteral("Sync %1").arg(i);
        corpus.entries.push_back(e);
    }
    return corpus;
}

TEST(ChatCitation, ParsesOneLineAtATime) {
    struct Case {
        const char* name;
        const char* line;
        std::optional<std::int64_t> index;  // none: no citation
        const char* speaker;
        const char* quote;
    };
    const Case cases[] = {
        {"the prompt's form", "> [3] Ada: \"we ship on Friday\"", 3, "Ada", "we ship on Friday"},
        {"curly quotes", "> [2] Bo: \u201Clet's wait\u201D", 2, "Bo", "let's wait"},
        {"single quotes", "> [2] Bo: 'fine by me'", 2, "Bo", "fine by me"},
        {"no closing quote", "> [1]   Cy :  \"runs to the end   ", 1, "Cy", "runs to the end"},
        {"colon inside the quote", "> [1] Ada: \"at 10:30 sharp\"", 1, "Ada", "at 10:30 sharp"},
        {"carriage return stays with its line", "> [1] Ada: \"ok\"\r", 1, "Ada", "ok"},
        {"leading space", " > [3] Ada: \"x\"", std::nullopt, "", ""},
        {"colon in the speaker", "> [3] 10:30 Ada: \"x\"", std::nullopt, "", ""},
        {"speaker over 80", nullptr, std::nullopt, "", ""},
        {"no opening quote", "> [3] Ada: we ship", std::nullopt, "", ""},
        {"five digits", "> [12345] Ada: \"x\"", std::nullopt, "", ""},
        {"blank quote", "> [3] Ada: \"   \"", std::nullopt, "", ""},
        {"arabic-indic digits", "> [\u0663] Ada: \"x\"", std::nullopt, "", ""},
    };
    const ChatCorpus corpus = citationCatalogue();
    for (const Case& c : cases) {
        const QString line = c.line ? QString::fromUtf8(c.line)
                                    : QStringLiteral("> [3] ") + QString(81, u'a') + QStringLiteral(": \"x\"");
        const auto found = ChatCitationParser::parse(line, corpus);
        if (!c.index) {
            EXPECT_TRUE(found.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found[0].index, *c.index) << c.name;
        EXPECT_EQ(found[0].speaker, QString::fromUtf8(c.speaker)) << c.name;
        EXPECT_EQ(found[0].quote, QString::fromUtf8(c.quote)) << c.name;
        EXPECT_EQ(found[0].sessionID, QStringLiteral("id-%1").arg(*c.index)) << c.name;
        EXPECT_EQ(found[0].title, QStringLiteral("Sync %1").arg(*c.index)) << c.name;
    }
}

TEST(ChatCitation, NumbersLinesAndResolvesAgainstTheCatalogue) {
    const ChatCorpus corpus = citationCatalogue();
    const QString answer = QStringLiteral("You agreed to ship.\n\n> [1] Ada: \"ship it\"\n> [1] Ada: \"ship it\"\n> "
                                          "[0] Bo: \"nobody\"\n> [7] Cy: \"gone\"");
    const auto found = ChatCitationParser::parse(answer, corpus);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].lineNumber, 2);
    EXPECT_EQ(found[1].lineNumber, 3);
    EXPECT_NE(found[0].identity(), found[1].identity());
    EXPECT_EQ(found[0].identity(), QStringLiteral("1-2"));
    EXPECT_EQ(found[2].index, 0);
    EXPECT_EQ(found[2].sessionID, std::nullopt);
    EXPECT_EQ(found[2].title, std::nullopt);
    EXPECT_EQ(found[3].sessionID, std::nullopt);
    EXPECT_TRUE(ChatCitationParser::parse(QStringLiteral("No quotes here.\n[1] Ada: \"x\""), corpus).empty());
}

TEST(ChatCitation, JSONLeavesOutAbsentMeetings) {
    ChatCitation c{4, std::nullopt, std::nullopt, QStringLiteral("Ada"), QStringLiteral("yes"), 2};
    EXPECT_EQ(core::json::toText(c), R"({"index":4,"speaker":"Ada","quote":"yes","lineNumber":2})");
    EXPECT_EQ(core::json::fromText<ChatCitation>(core::json::toText(c)), c);
    c.sessionID = QStringLiteral("id-4");
    c.title = QStringLiteral("Sync");
    EXPECT_EQ(core::json::toText(c),
              R"({"index":4,"sessionID":"id-4","title":"Sync","speaker":"Ada","quote":"yes","lineNumber":2})");
    EXPECT_EQ(core::json::fromText<ChatCitation>(core::json::toText(c)), c);
    EXPECT_THROW(core::json::fromText<ChatCitation>(R"({"index":4,"speaker":"Ada","quote":"yes"})"),
                 core::JsonDecodeError);
}

}  // namespace
