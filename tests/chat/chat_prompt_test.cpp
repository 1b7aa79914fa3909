// The chat's system prompts against their golden files, the user messages,
// and how transcripts and earlier turns are fitted into the answer request.
#include "chat/ChatPrompt.h"
#include "chat/ChatQuery.h"
#include "support/PrintQString.h"

#include <QFile>

#include <gtest/gtest.h>

using chat::ChatCorpus;
using chat::ChatPrompt;
using chat::ChatQuery;
using chat::ChatTurn;

namespace {

// Pins the text that ChatPrompt produces and the way it fits material into limits. System prompts
// are compared with golden files read by promptGolden, which returns a marker text when a file
// cannot be opened, so a missing file shows up as a mismatch. User messages are assembled from the
// tiny catalogue and transcript blocks made by the helpers here. The tests of fit, elide and
// trimHistory use generated text of known length, so that each expected cut can be worked out by
// arithmetic.
QString promptGolden(const char* name) {
    QFile f(QStringLiteral(QUILLMERE_TEST_DIR "/golden/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing golden file>");
    return QString::fromUtf8(f.readAll());
}

ChatCorpus catalogue() {
    ChatCorpus c;
    c.text = QStringLiteral("CATALOGUE");
    return c;
}

// The flag only marks the block as truncated; the body is the same short line either way.
ChatPrompt::TranscriptBlock block(std::int64_t index, const char* title, bool truncated = false) {
    return {index, QString::fromLatin1(title), QStringLiteral("Ada: hi"), truncated};
}

TEST(ChatPrompt, SystemPromptsMatchTheirGoldenFilesByteForByte) {
    struct Case {
        const char* file;
        const QString& prompt;
        qsizetype lines;
    };
    const Case cases[] = {
        {"answer_prompt.txt", ChatPrompt::answerSystemPrompt(), 17},
        {"selection_prompt.txt", ChatPrompt::selectionSystemPrompt(), 20},
        {"keyword_prompt.txt", ChatPrompt::keywordSystemPrompt(), 14},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.prompt.toUtf8(), promptGolden(c.file).toUtf8()) << c.file;
        // With no newline at the end, the number of pieces is the number of lines. A golden file
        // that an editor saves with a final newline fails the comparison above.
        EXPECT_EQ(c.prompt.split(u'\n').size(), c.lines) << c.file;
        EXPECT_FALSE(c.prompt.endsWith(u'\n')) << c.file;
    }
}

TEST(ChatPrompt, UserMessages) {
    // The surrounding spaces and the line break must be gone from each message built below.
    const QString question = QStringLiteral("  what about pricing?\n ");
    EXPECT_EQ(ChatPrompt::keywordUserPrompt(question, {}),
              QStringLiteral("The user asks: what about pricing?\n\nAlready searched for and not found: (nothing)\n\n"
                             "Reply with the JSON object now."));
    EXPECT_EQ(ChatPrompt::keywordUserPrompt(question, {QStringLiteral("budget"), QStringLiteral("launch")}),
              QStringLiteral("The user asks: what about pricing?\n\nAlready searched for and not found: \"budget\", "
                             "\"launch\"\n\nReply with the JSON object now."));
    EXPECT_EQ(ChatPrompt::selectionUserPrompt(catalogue(), question),
              QStringLiteral("CATALOGUE\n\nThe user asks: what about pricing?\n\nReply with the JSON object now."));

    // No transcripts, even when read wholesale: no read-in-full note.
    EXPECT_EQ(ChatPrompt::answerUserPrompt(catalogue(), {}, question, true),
              QString::fromUtf8("CATALOGUE\n\nNo transcripts were pulled for this question — answer from the "
                                "catalogue above, and say so if it is not enough.\n\nThe user asks: what about "
                                "pricing?\n\nAnswer now."));

    // Chained arg calls fill the lowest-numbered marker first, so the count has to be passed
    // before the words "meeting is" or "meetings are".
    const QString note = QStringLiteral(
        "\nNothing in the question matched any transcript, so no meeting could be picked for relevance. The %1 most "
        "recent %2 included in full below instead. They are here to be READ, not because they are known to be about "
        "the question: if the answer is not in them, say that plainly and do not stretch what is here to fit.");
    // The number in the transcript heading is the block's own index, 2 here, and not its position
    // in the list.
    EXPECT_EQ(ChatPrompt::answerUserPrompt(catalogue(), {block(2, "Pricing")}, question, true),
              QStringLiteral("CATALOGUE\n") + note.arg(1).arg(QStringLiteral("meeting is")) +
                  QStringLiteral("\n\n--- Transcript of meeting [2]: Pricing ---\nAda: hi\n\nThe user asks: what about "
                                 "pricing?\n\nAnswer now."));
    // Only the middle block is flagged, so only its heading should carry the remark about the cut.
    const QString three =
        ChatPrompt::answerUserPrompt(catalogue(), {block(1, "A"), block(2, "B", true), block(3, "C")}, question, true);
    EXPECT_TRUE(three.contains(note.arg(3).arg(QStringLiteral("meetings are"))));
    EXPECT_TRUE(three.contains(
        QStringLiteral("[2]: B (the middle of this transcript was cut to fit; passages may be missing) ---\nAda: hi")));
    EXPECT_TRUE(three.contains(QStringLiteral("[1]: A ---\nAda: hi")));
    // The note needs both the flag and at least one transcript: here the block is present but the
    // flag is false.
    EXPECT_FALSE(ChatPrompt::answerUserPrompt(catalogue(), {block(1, "A")}, question, false).contains(u"Nothing in"));
}

TEST(ChatPrompt, FitSharesTheBudgetShortestFirst) {
    struct Case {
        std::vector<qsizetype> lengths;
        std::vector<qsizetype> allowances;
    };
    // The budget works out at 240000 characters. In the first case an equal share is 80000, so
    // 5000 fits whole; the remaining 235000 split in two is 117500, so 100000 fits as well, and
    // the longest gets the 135000 left over. Twenty equal texts get 12000 each.
    const Case cases[] = {
        {{5000, 100000, 300000}, {5000, 100000, 135000}},
        {std::vector<qsizetype>(20, 50000), std::vector<qsizetype>(20, 12000)},
        {{300000, 5000}, {235000, 5000}},
    };
    for (const Case& c : cases) {
        std::vector<ChatPrompt::TranscriptInput> inputs;
        for (std::size_t i = 0; i < c.lengths.size(); ++i)
            inputs.push_back({std::int64_t(i + 1), QStringLiteral("T"), QString(c.lengths[i], u'x')});
        const auto blocks = ChatPrompt::fit(inputs, ChatPrompt::kTranscriptBudget);
        ASSERT_EQ(blocks.size(), inputs.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Sharing goes by length, but the blocks come back in input order, as the third case
            // shows with its longest text first.
            EXPECT_EQ(blocks[i].index, std::int64_t(i + 1));
            const bool cut = c.allowances[i] < c.lengths[i];
            EXPECT_EQ(blocks[i].truncated, cut) << i;
            if (cut) {
                EXPECT_LE(ChatQuery::length(blocks[i].text), c.allowances[i]) << i;
                // A cut text may fall one character short of its allowance: for 135000, both
                // 134999 and 135000 pass.
                EXPECT_GT(ChatQuery::length(blocks[i].text), c.allowances[i] - 2) << i;
            } else {
                EXPECT_EQ(blocks[i].text.size(), c.lengths[i]) << i;
            }
        }
    }
    EXPECT_TRUE(ChatPrompt::fit({}, ChatPrompt::kTranscriptBudget).empty());
    // Trimmed, counted in characters as the user sees them.
    const auto trimmed = ChatPrompt::fit({{1, QStringLiteral("T"), QStringLiteral("  e\u0301 \n")}}, 10);
    // The accent stays a separate mark: the text is trimmed but not composed.
    EXPECT_EQ(trimmed[0].text, QStringLiteral("e\u0301"));
    EXPECT_FALSE(trimmed[0].truncated);
}

TEST(ChatPrompt, ElideKeepsHeadAndTail) {
    QString text;
    // The running alphabet makes a cut in the wrong place visible, which a single repeated letter
    // would hide.
    for (int i = 0; i < 1000; ++i) text.append(QChar(u'a' + i % 26));
    // At a limit of 200 the result is simply the head of the text, without the marker.
    EXPECT_EQ(ChatPrompt::elide(text, 200), text.left(200));
    EXPECT_EQ(ChatPrompt::elide(text, 0), QString());

    const QString cut = ChatPrompt::elide(text, 999);
    const QString& marker = ChatPrompt::elisionMarker();
    EXPECT_EQ(marker.size(), 38);
    const qsizetype at = cut.indexOf(marker);
    ASSERT_GE(at, 0);
    EXPECT_EQ(cut.left(at), text.left(576));  // floor((999 - 38) * 0.6)
    // The tail takes whatever the head and marker leave, 999 - 38 - 576 = 385, so rounding the
    // head down loses nothing.
    EXPECT_EQ(cut.mid(at + 38), text.right(999 - 38 - 576));
    EXPECT_EQ(cut.size(), 999);

    // Clusters are never split: each "e\u0301" counts once.
    QString accented;
    // This makes 400 characters out of 800 code units, so the limit of 300 must be measured in
    // characters. The result may neither start with a loose accent nor lose the one at its end.
    for (int i = 0; i < 400; ++i) accented += QStringLiteral("e\u0301");
    const QString e = ChatPrompt::elide(accented, 300);
    EXPECT_LE(ChatQuery::length(e), 300);
    EXPECT_FALSE(e.startsWith(QChar(0x0301)));
    EXPECT_TRUE(e.endsWith(QChar(0x0301)));
}

TEST(ChatPrompt, TrimHistoryKeepsTheNewestWithinLimits) {
    // Roles alternate from the user onwards, and each turn is filled with its own letter, so the
    // comparison shows which turns were kept.
    const auto turns = [](std::vector<qsizetype> lengths) {
        std::vector<ChatTurn> out;
        for (std::size_t i = 0; i < lengths.size(); ++i)
            out.push_back(ChatTurn::make(i % 2 ? ChatTurn::Role::assistant : ChatTurn::Role::user,
                                         QString(lengths[i], QChar(u'a' + int(i)))));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<qsizetype> lengths;
        int turnLimit;
        std::size_t firstKept;  // the kept turns are the tail from here
    };
    // Turns are kept from the newest backwards within 12000 characters. Three turns of 5000 keep
    // two, as a third would make 15000. A newest turn of 13000 is kept although it exceeds the
    // limit alone, but a turn limit of zero drops even the newest.
    const Case cases[] = {
        {"ten short turns", std::vector<qsizetype>(10, 10), 8, 2},
        {"the newest alone when long", {7000, 7000, 13000}, 8, 2},
        {"two of three", {5000, 5000, 5000}, 8, 1},
        {"a limit of zero", {10, 10}, 0, 2},
    };
    for (const Case& c : cases) {
        const auto all = turns(c.lengths);
        const auto kept = ChatPrompt::trimHistory(all, c.turnLimit, 12000);
        EXPECT_EQ(kept, std::vector<ChatTurn>(all.begin() + qsizetype(c.firstKept), all.end())) << c.name;
    }
    EXPECT_EQ(ChatTurn::rawValue(ChatTurn::Role::user), QStringLiteral("user"));
    EXPECT_EQ(ChatTurn::rawValue(ChatTurn::Role::assistant), QStringLiteral("assistant"));
}

}  // namespace
