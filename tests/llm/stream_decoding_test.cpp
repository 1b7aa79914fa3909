// Streamed replies: bytes cut anywhere into text, text into content deltas.
#include "llm/IncrementalUTF8Decoder.h"
#include "llm/LlmTestSupport.h"
#include "llm/SSEDeltaParser.h"
#include "llm/StreamCollector.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using llm::IncrementalUTF8Decoder;
using llm::SSEDeltaParser;
using llm::StreamCollector;

namespace {

QByteArray chunkEvent(const QByteArray& content) {
    return R"(data: {"choices":[{"index":0,"delta":{"content":")" + content + R"("}}]})" + "\n\n";
}

}  // namespace

TEST(IncrementalUTF8Decoder, CompletePrefixHoldsBackOnlyAnUnfinishedSequence) {
    const struct {
        QByteArray bytes;
        qsizetype complete;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3", 0},
        {"a\xC3", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x80", 0},
        {"x\xE2\x80", 1},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98", 0},
        {"\xF0\x9F\x98\x80", 4},
        {"\x80\x80", 2},              // only continuation bytes: nothing to wait for
        {"a\x80\x80\x80", 4},         // the fourth byte from the end is looked at and starts nothing
        {"\xF0\x80\x80\x80\x80", 5},  // five continuation-led bytes: complete
        {"a\xFF", 2},                 // a byte that starts nothing
        {"a\xF8\x80", 3},
        {"\xE2\x82\xAC\xE2", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncrementalUTF8Decoder::completePrefixLength(c.bytes), c.complete) << c.bytes.toHex().toStdString();
}

TEST(IncrementalUTF8Decoder, CharactersSplitAcrossRecordsComeOutWhole) {
    IncrementalUTF8Decoder decoder;
    EXPECT_EQ(decoder.decode("\xC3"), QString());
    EXPECT_EQ(decoder.decode("\xA9"), QStringLiteral("\u00e9"));
    EXPECT_EQ(decoder.decode("a\xE2\x82"), QStringLiteral("a"));
    EXPECT_EQ(decoder.pending(), QByteArray("\xE2\x82"));
    EXPECT_EQ(decoder.decode("\xAC"), QStringLiteral("\u20ac"));
    EXPECT_EQ(decoder.decode("\x80\x80\x80\x80\x80"), QString(5, QChar(0xFFFD)));
    EXPECT_EQ(decoder.decode("\xC3"), QString());
    EXPECT_EQ(decoder.flush(), QString(QChar(0xFFFD)));
    EXPECT_EQ(decoder.flush(), QString());

    // Cut at every offset, the text is the same as decoded at once.
    const QByteArray text = QStringLiteral("h\u00e9llo \u20ac \U0001F600 \u00e9\u00e9").toUtf8();
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        IncrementalUTF8Decoder d;
        QString out = d.decode(text.left(cut));
        out += d.decode(text.mid(cut));
        out += d.flush();
        EXPECT_EQ(out, QString::fromUtf8(text)) << cut;
    }
}

TEST(SSEDeltaParser, EventsBecomeDeltas) {
    const struct {
        QStringList pieces;  // handed to consume() in turn
        QStringList consumed;
        QStringList finished;
    } cases[] = {
        // two events at once, in order
        {{QString::fromUtf8(chunkEvent("a") + chunkEvent("b"))}, {"a", "b"}, {}},
        // an event split across two calls yields on the second
        {{"data: {\"choices\":[{\"delta\":{\"con", "tent\":\"x\"}}]}\n", "\n"}, {"x"}, {}},
        // two data lines in one event are joined into one delta
        {{"data: {\"choices\":[{\"delta\":{\"content\":\"1\"}}]}\ndata: "
          "{\"choices\":[{\"delta\":{\"content\":\"2\"}}]}\n\n"},
         {"12"},
         {}},
        // role only, null or empty content, not JSON, no choices, empty payload: nothing
        {{"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n\n", "data: {not json\n\n",
          "data: {\"choices\":[]}\n\n", "data:\n\n", ": comment\nevent: x\nid: 3\n\n"},
         {},
         {}},
        // "[DONE]" ends the stream: the rest of the text and later text are dropped
        {{QString::fromUtf8(chunkEvent("a")) + "data: [DONE]\n\n" + QString::fromUtf8(chunkEvent("b")),
          QString::fromUtf8(chunkEvent("c"))},
         {"a"},
         {}},
        // nothing after the end is read, in later text either
        {{"data: [DONE]\n\n", QString::fromUtf8(chunkEvent("late"))}, {}, {}},
        // an unterminated last event comes from finish()
        {{QString::fromUtf8(chunkEvent("a")) + "data: {\"choices\":[{\"delta\":{\"content\":\"z\"}}]}"}, {"a"}, {"z"}},
        // CR LF separators count only where no LF LF is left; spaces and tabs are trimmed
        {{"data:{\"choices\":[{\"delta\":{\"content\":\"r\"}}]}\r\n\r\n",
          "\t data: \t{\"choices\":[{\"delta\":{\"content\":\"s\"}}]}  \n\n"},
         {"r", "s"},
         {}},
        // the last of duplicate keys decides, as a JSON parser keeps it
        {{"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"choices\":[]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n\n"},
         {"b"},
         {}},
        // a first choice that is not an object, or trailing text after the JSON
        {{"data: {\"choices\":[1,{\"delta\":{\"content\":\"a\"}}]}\n\n",
          "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]} x\n\n"},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SSEDeltaParser parser;
        QStringList consumed;
        for (const QString& piece : c.pieces) consumed += parser.consume(piece);
        EXPECT_EQ(consumed, c.consumed) << c.pieces.join("|").toStdString();
        EXPECT_EQ(parser.finish(), c.finished) << c.pieces.join("|").toStdString();
        EXPECT_EQ(parser.finish(), QStringList());
    }
}

TEST(SSEDeltaParser, ASeparatorCutInTwoIsStillFound) {
    SSEDeltaParser parser;
    const QString text = QString::fromUtf8(chunkEvent("a") + chunkEvent("b"));
    QStringList deltas;
    for (QChar c : text) deltas += parser.consume(QString(c));
    EXPECT_EQ(deltas, (QStringList{"a", "b"}));

    SSEDeltaParser crlf;
    deltas.clear();
    for (QChar c : QStringLiteral("data: {\"choices\":[{\"delta\":{\"content\":\"q\"}}]}\r\n\r\n"))
        deltas += crlf.consume(QString(c));
    EXPECT_EQ(deltas, QStringList{"q"});
}

TEST(StreamCollector, RecordsCutAnywhereGiveTheWholeReplyOnce) {
    const QString reply = QStringLiteral("Caf\u00e9 \u20ac\U0001F600 \u00e9t\u00e9 ok");
    QByteArray body;
    for (qsizetype i = 0; i < reply.size(); i += 2) body += chunkEvent(reply.mid(i, 2).toUtf8());
    body += "data: [DONE]\n\n";
    QRandomGenerator random(42);
    for (int round = 0; round < 50; ++round) {
        QString streamed;
        StreamCollector collector([&](const QString& delta) { streamed += delta; });
        for (qsizetype at = 0; at < body.size();) {
            const qsizetype n = 1 + random.bounded(9);
            collector.receive(body.mid(at, n));
            at += n;
        }
        EXPECT_EQ(collector.finish(), reply);
        EXPECT_EQ(streamed, reply);
    }
}

TEST(StreamCollector, TheLastPiecesComeFromFinish) {
    QStringList seen;
    StreamCollector collector([&](const QString& delta) { seen.append(delta); });
    collector.receive(chunkEvent("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"\xC3");
    EXPECT_EQ(seen, QStringList{"a"});
    collector.receive("\xA9\"}}]}");
    EXPECT_EQ(collector.finish(), QStringLiteral("a\u00e9"));
    EXPECT_EQ(seen, (QStringList{"a", QStringLiteral("\u00e9")}));
}

TEST(StreamCollector, StopsKeepingTextBeyondWhatAReplyCanHold) {
    QString big(StreamCollector::kMaxTextChars - 1, u'x');
    qsizetype handed = 0;
    StreamCollector collector([&](const QString& delta) { handed += delta.size(); });
    collector.receive(chunkEvent(big.toUtf8()));
    EXPECT_FALSE(collector.overflowed());
    collector.receive(chunkEvent("yy") + chunkEvent("z"));
    EXPECT_TRUE(collector.overflowed());
    EXPECT_EQ(collector.finish().size(), big.size());
    EXPECT_EQ(handed, big.size());
}
