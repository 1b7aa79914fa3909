// A JSON string literal made in UTF-16 reads as the writer's own, and a key
// written from UTF-16 as the same key written from UTF-8.
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

// Both tests walk this table. The first entry is a null QString and the last is a text of two
// quote characters, which has to come out with both of them escaped instead of passing for an
// empty literal that is already quoted. The entry that is itself JSON holds backslashes, and these
// have to be escaped once more.
const QString kQuotedCases[] = {
    QString(),
    QStringLiteral("plain text"),
    QStringLiteral("q\"b\\s/ \b\f\n\r\t end"),
    QString::fromUtf16(u"\u0000\u0001\u001f\u007f\u2028 é 漢 😀"),
    QStringLiteral(R"({"title":"Plan","segments":[{"t":"a \"quote\""}]})"),
    QStringLiteral("\"\""),
};

TEST(JsonQuoted, EscapesAsTheWriterDoes) {
    for (const QString& text : kQuotedCases) {
        SCOPED_TRACE(text.toStdString());
        core::json::Writer writer;
        writer.string(text);
        // take() hands back UTF-8 bytes and quoted() a QString, hence the conversion. The expected
        // value is the writer's own output and not a fixed literal, so a change to the escaping
        // has to be made on both sides.
        EXPECT_EQ(core::json::quoted(text), core::toQString(writer.take()));
    }
}

TEST(JsonQuoted, KeyFromUtf16IsTheKeyFromUtf8) {
    QString unpaired = QStringLiteral("lone ");
    // A high surrogate with no partner has no UTF-8 form. toStdString() puts a substitute in its
    // place, and the UTF-16 overload of key() has to write the same substitute.
    unpaired.append(QChar(0xD800));
    std::vector<QString> keys(std::begin(kQuotedCases), std::end(kQuotedCases));
    keys.push_back(unpaired);
    for (const core::json::Layout layout : {core::json::Layout::compact, core::json::Layout::prettySorted}) {
        for (const QString& key : keys) {
            SCOPED_TRACE(key.toStdString());
            core::json::Writer fromUtf16(layout);
            core::json::Writer fromUtf8(layout);
            for (core::json::Writer* w : {&fromUtf16, &fromUtf8}) {
                // Both writers get the same calls except for key(), so a difference in the output
                // can only come from there. The key under test is the second member, which brings
                // whatever the layout puts between members into the comparison.
                w->beginObject();
                w->key("first");
                w->integer(1);
            }
            fromUtf16.key(key);
            fromUtf8.key(key.toStdString());
            for (core::json::Writer* w : {&fromUtf16, &fromUtf8}) {
                w->boolean(true);
                w->endObject();
            }
            EXPECT_EQ(fromUtf16.take(), fromUtf8.take());
        }
    }
}

// Plain runs are written and read many characters a step: a character that
// needs care is handled alike wherever it falls in a long run.
TEST(JsonQuoted, ACharacterThatNeedsCareAnywhereInALongRun) {
    const QString specials[] = {
        QStringLiteral("\""),      QStringLiteral("\\"),     QStringLiteral("\n"),
        QString(QChar(0x1F)),      QString(QChar(0x7F)),     QStringLiteral("é"),
        QString::fromUtf16(u"漢"), QString::fromUtf16(u"😀"), QString(QChar(0xDC00)),
    };
    for (const QString& special : specials) {
        for (int at = 0; at < 40; ++at) {
            // The run is 39 plain characters with the special one at index `at`: for 5 it is five
            // "a", the special, then 34 "b". The loop thus takes it from the very first place to
            // the very last.
            const QString text = QString(at, u'a') + special + QString(39 - at, u'b');
            // Shows the first UTF-16 unit only, so the emoji appears as U+d83d.
            SCOPED_TRACE(testing::Message()
                         << "U+" << std::hex << int(special.front().unicode()) << " at " << std::dec << at);
            core::json::Writer fromUtf16;
            core::json::Writer fromUtf8;
            fromUtf16.string(text);
            fromUtf8.string(text.toStdString());
            const std::string written = fromUtf16.take();
            ASSERT_EQ(written, fromUtf8.take());
            core::json::Reader reader(written);
            // Compared in UTF-8 and not with `text`, because the lone 0xDC00 was already replaced
            // when it was written and cannot come back.
            EXPECT_EQ(std::string(reader.string()), text.toStdString());
        }
    }
}

}  // namespace
