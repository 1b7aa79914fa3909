// The fast decoder for public bytes accepts exactly the texts the strict one
// does, and the encoder writes Qt's text.
#include "core/Base64.h"
#include "support/PrintQString.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, ThePublicDecoderAgreesWithTheStrictOne) {
    const char* cases[] = {
        "",
        "AA==",
        "AAA=",
        "AAAA",
        "+/+/",
        "aGVsbG8=",
        "aGVsbG8h",
        "aGVsbA==",
        // Stray low bits, missing or misplaced padding, other characters.
        "AB==",
        "AAB=",
        "aGVsbG9=",
        "AA",
        "AA=",
        "AA===",
        "A===",
        "====",
        "=AAA",
        "AA=A",
        "aGVs bG8=",
        "aGVsbG8-",
        "aGVsbG8_",
        "aGVsbG8=\n",
        "aGVsbG8=AAAA",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const QString t = QString::fromLatin1(text);
        EXPECT_EQ(core::base64::decodeStrictPublic(t), core::base64::decodeStrict(t));
    }
    EXPECT_EQ(core::base64::decodeStrictPublic(QStringLiteral("aGVsbG8=")), QByteArray("hello"));
    EXPECT_EQ(core::base64::decodeStrictPublic(QStringLiteral("aGVsbG8\u00e9")), std::nullopt);
    QByteArray large(100000, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i) large[i] = char(i * 7);
    EXPECT_EQ(core::base64::decodeStrictPublic(core::base64::encode(large)), large);
    EXPECT_EQ(core::base64::encodePublic(large), core::base64::encode(large));
}

// One rule for bytes and for text: nothing outside ASCII, at any place of a
// group, ever decodes (libsodium alone takes bytes of 0x80 and more).
TEST(Base64, NoDecoderTakesACharacterOutsideAscii) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        for (int at = 0; at < 8; ++at) {
            QByteArray bytes("aGVsbG8h");
            bytes[at] = char(b);
            SCOPED_TRACE(testing::Message() << "byte " << b << " at " << at);
            EXPECT_EQ(core::base64::decodeStrict(QByteArrayView(bytes)), std::nullopt);
            EXPECT_EQ(core::base64::decodeStrict(QString::fromLatin1(bytes)), std::nullopt);
            EXPECT_EQ(core::base64::decodeStrictPublic(QString::fromLatin1(bytes)), std::nullopt);
        }
    }
    EXPECT_EQ(core::base64::decodeStrict(QByteArrayView("aGVsbG8h")), QByteArray("hello!"));
}

// The encoder writes what Qt's own does, at every length of the last group.
TEST(Base64, EncodesAsQtDoes) {
    QByteArray bytes;
    for (int n = 0; n < 70; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(core::base64::encode(bytes), QString::fromLatin1(bytes.toBase64()));
        EXPECT_EQ(core::base64::encodePublic(bytes), QString::fromLatin1(bytes.toBase64()));
        bytes.append(char(n * 37 + 200));
    }
}

}  // namespace
