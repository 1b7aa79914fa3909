// A JSON string literal made in UTF-16 reads as the writer's own, and a key
// written from UTF-16 as the same key written from UTF-8.
#include "core/JsonWriter.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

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
        EXPECT_EQ(core::json::quoted(text), core::toQString(writer.take()));
    }
}

TEST(JsonQuoted, KeyFromUtf16IsTheKeyFromUtf8) {
    QString unpaired = QStringLiteral("lone ");
    unpaired.append(QChar(0xD800));
    std::vector<QString> keys(std::begin(kQuotedCases), std::end(kQuotedCases));
    keys.push_back(unpaired);
    for (const core::json::Layout layout : {core::json::Layout::compact, core::json::Layout::prettySorted}) {
        for (const QString& key : keys) {
            SCOPED_TRACE(key.toStdString());
            core::json::Writer fromUtf16(layout);
            core::json::Writer fromUtf8(layout);
            for (core::json::Writer* w : {&fromUtf16, &fromUtf8}) {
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

}  // namespace
