// Lenient reading of the model's small JSON replies.
#include "chat/JSONReply.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <optional>

using chat::JSONReply;

namespace {

// strings() tries these keys in this order and returns the first list it can use, so moving one
// changes which list wins when a reply holds several.
const std::vector<const char*> kKeywordKeys{"keywords", "terms", "words", "synonyms"};

// The search starts at the first opening brace and ends where the count of open braces is back at
// zero. In the second case the count runs 1, 2, 1, 0, so the nested object stays whole and the
// later one is left out. A count that never gets back to zero gives nullopt.
TEST(JSONReply, FirstObjectCountsBracesWhereverTheyAre) {
    struct Case {
        const char* reply;
        std::optional<const char*> object;
    };
    const Case cases[] = {
        {"no braces here", std::nullopt},
        {"Sure: {\"a\": {\"b\": 1}} and {\"c\": 2}", "{\"a\": {\"b\": 1}}"},
        {"{\"a\": [1, 2", std::nullopt},
        // A closing brace inside a string ends the object early.
        {"{\"a\": \"x}y\"}", "{\"a\": \"x}"},
        {"}} {\"a\": 1}", "{\"a\": 1}"},
    };
    for (const Case& c : cases) {
        const auto found = JSONReply::firstObject(QString::fromUtf8(c.reply));
        // This asks whether the table expects an object at all; nullopt there means that none may
        // be found.
        if (c.object)
            EXPECT_EQ(found, QString::fromUtf8(*c.object)) << c.reply;
        else
            EXPECT_EQ(found, std::nullopt) << c.reply;
    }
}

TEST(JSONReply, StringsUnderTheFirstUsableKey) {
    struct Case {
        const char* name;
        QString reply;
        // nullopt means that no key gave a usable list. The brace inside a string ends up here
        // too, because the cut text {"keywords": ["a} is no longer valid JSON.
        std::optional<QStringList> strings;
    };
    const Case cases[] = {
        {"prose and a fence around the object",
         QStringLiteral("Here you go:\n```json\n{\"keywords\": [\"cost\", \"price\", \"fee\"]}\n```\nHope it helps."),
         QStringList{"cost", "price", "fee"}},
        {"an alternative key", QStringLiteral("{\"terms\": [\"a\", \"b\"]}"), QStringList{"a", "b"}},
        {"a number is skipped for the next key", QStringLiteral("{\"keywords\": 3, \"words\": [\"w\"]}"),
         QStringList{"w"}},
        {"one string is a list of one", QStringLiteral("{\"synonyms\": \"cost\"}"), QStringList{"cost"}},
        {"a mixed array keeps its strings", QStringLiteral("{\"keywords\": [\"a\", 1, \"b\", null]}"),
         QStringList{"a", "b"}},
        {"the key order decides, not the object's", QStringLiteral("{\"words\": [\"w\"], \"keywords\": [\"k\"]}"),
         QStringList{"k"}},
        {"a missing closing brace", QStringLiteral("{\"keywords\": [\"a\"]"), std::nullopt},
        {"a brace inside a string cuts the object", QStringLiteral("{\"keywords\": [\"a}\", \"b\"]}"), std::nullopt},
        {"only the first of two objects", QStringLiteral("{\"other\": 1} {\"keywords\": [\"a\"]}"), std::nullopt},
        {"no key gives a list", QStringLiteral("{\"keywords\": {\"a\": 1}, \"terms\": true}"), std::nullopt},
        {"a raw NUL is malformed", QString::fromUtf16(u"{\"keywords\": [\"a\u0000\"]}", 19), std::nullopt},
        {"no object at all", QStringLiteral("cost, price"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONReply::strings(c.reply, kKeywordKeys), c.strings) << c.name;
}

}  // namespace
