#include "sync/Utf8Envelope.h"

#include <gtest/gtest.h>

namespace {

using syncing::okEnvelopeUtf8;
using syncing::okValueOf;

// The text is converted from its end in steps of a few megabytes: a pair of
// surrogates across a step, text beyond ASCII, and what falls back to the
// plain conversion must all come out as Qt's own UTF-8 of the text.
TEST(Utf8Envelope, HoldsTheTextsUtf8UnderOk) {
    const qsizetype step = qsizetype(2) << 20;
    QString acrossAStep(step * 2 + 7, QLatin1Char('a'));
    // A pair whose low half would start the last step.
    acrossAStep[acrossAStep.size() - step - 1] = QChar(0xD83D);
    acrossAStep[acrossAStep.size() - step] = QChar(0xDE00);
    acrossAStep[3] = QChar(0x00E9);
    acrossAStep[acrossAStep.size() - 2] = QChar(0x20AC);
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"short, beyond ASCII", QStringLiteral("{\"ct\":\"\u00fc\u20ac\U0001F600\"}")},
        {"over several steps", acrossAStep},
        {"a lone surrogate", QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = c.text;
        text.detach();
        const QByteArray envelope = okEnvelopeUtf8(std::move(text));
        EXPECT_TRUE(text.isEmpty());
        EXPECT_TRUE(envelope == "{\"ok\":" + c.text.toUtf8() + "}");
        const std::string_view value = okValueOf(envelope);
        EXPECT_TRUE(QByteArray(value.data(), qsizetype(value.size())) == c.text.toUtf8());
    }

    // Text held elsewhere too is copied, not let go beneath its other holder.
    const QString shared = QStringLiteral("shared \u00e9");
    QString mine = shared;
    EXPECT_TRUE(okEnvelopeUtf8(std::move(mine)) == "{\"ok\":" + shared.toUtf8() + "}");
    EXPECT_EQ(shared, QStringLiteral("shared \u00e9"));
}

}  // namespace
