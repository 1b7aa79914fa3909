// A JSON string literal made in UTF-16 reads as the writer's own.
#include "core/JsonWriter.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonQuoted, EscapesAsTheWriterDoes) {
    const QString cases[] = {
        QString(),
        QStringLiteral("plain text"),
        QStringLiteral("q\"b\\s/ \b\f\n\r\t end"),
        QString::fromUtf16(u"\u0000\u0001\u001f\u007f\u2028 é 漢 😀"),
        QStringLiteral(R"({"title":"Plan","segments":[{"t":"a \"quote\""}]})"),
        QStringLiteral("\"\""),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        core::json::Writer writer;
        writer.string(text);
        EXPECT_EQ(core::json::quoted(text), core::toQString(writer.take()));
    }
}

}  // namespace
