/*
 * Checks the native Argon2id derivation in three ways: against libsodium's own implementation of
 * the algorithm, by how the key reacts to a changed byte, and by the failures thrown for
 * parameters the library refuses. The tests call NativeArgon2::deriveKey directly, with no script
 * in between, so a refusal shows as an exception here rather than as an empty array.
 */
#include "support/PrintQString.h"
#include "sync/NativeArgon2.h"

#include <gtest/gtest.h>

#include <sodium.h>

using syncing::NativeArgon2;

namespace {

// libsodium's Argon2id (v1.3, one lane) is an implementation of its own: the
// oracle for the reference library's bytes.
QByteArray sodiumArgon2id(const QByteArray& passphrase, const QByteArray& salt, unsigned t, unsigned mKiB) {
    QByteArray out(32, '\0');
    // libsodium takes its memory limit in bytes, hence the factor: 8 KiB becomes 8192, the least
    // it accepts.
    const int rc =
        crypto_pwhash(reinterpret_cast<unsigned char*>(out.data()), std::size_t(out.size()), passphrase.constData(),
                      std::size_t(passphrase.size()), reinterpret_cast<const unsigned char*>(salt.constData()), t,
                      std::size_t(mKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13);
    // ASSERT_EQ cannot be used in a function that returns a value, so a refusal is recorded and
    // the buffer returned anyway.
    EXPECT_EQ(rc, 0);
    return out;
}

TEST(Argon2Oracle, MatchesAnIndependentImplementation) {
    ASSERT_GE(sodium_init(), 0);
    const QByteArray salt = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    ASSERT_EQ(salt.size(), qsizetype(crypto_pwhash_SALTBYTES));
    for (const unsigned t : {1u, 2u, 3u}) {
        for (const unsigned m : {8u, 64u, 1024u}) {
            // The second passphrase begins with a zero byte, so its length is given; read as a C
            // string it would be empty.
            for (const QByteArray& passphrase :
                 {QByteArray("correct horse battery staple"), QByteArray("\x00\xff", 2), QByteArray("Grüße")}) {
                SCOPED_TRACE(testing::Message() << "t=" << t << " m=" << m << " pass=" << passphrase.toHex().data());
                EXPECT_EQ(NativeArgon2::deriveKey(passphrase, salt, t, m, 1, 32).toHex(),
                          sodiumArgon2id(passphrase, salt, t, m).toHex());
            }
        }
    }
}

TEST(Argon2Oracle, AnyChangedByteChangesTheKey) {
    const QByteArray salt("saltsaltsalt");
    const QByteArray key = NativeArgon2::deriveKey("passphrase", salt, 1, 8, 1, 32);
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(NativeArgon2::deriveKey("passphrase", salt, 1, 8, 1, 32), key);
    EXPECT_NE(NativeArgon2::deriveKey("passphrasf", salt, 1, 8, 1, 32), key);
    EXPECT_NE(NativeArgon2::deriveKey("passphrase", "saltsaltsalu", 1, 8, 1, 32), key);
    EXPECT_EQ(NativeArgon2::deriveKey("passphrase", salt, 1, 8, 1, 1024).size(), 1024);
}

TEST(Argon2Failure, CarriesTheLibrarysCodeAndWords) {
    struct Case {
        const char* name;
        QByteArray salt;
        std::uint32_t m;
        std::size_t dkLen;
        std::int32_t code;
        const char* sentence;
    };
    // Each case misses one minimum by one: 3 bytes of output for 4, 7 bytes of salt for 8, 7 KiB
    // for the 8 that one lane needs.
    const Case cases[] = {
        {"output too short", "saltsalt", 8, 3, -2, "Argon2id failed: Output is too short (-2)"},
        {"salt too short", "saltsal", 8, 32, -6, "Argon2id failed: Salt is too short (-6)"},
        {"memory too little", "saltsalt", 7, 32, -14, "Argon2id failed: Memory cost is too small (-14)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NativeArgon2::deriveKey("pw", c.salt, 1, c.m, 1, c.dkLen);
            ADD_FAILURE() << "derived";
        } catch (const NativeArgon2::Failure& f) {
            EXPECT_EQ(f.code(), c.code);
            EXPECT_EQ(f.description(), QString::fromUtf8(c.sentence));
        }
    }
    // A code the library has no words for still shows its number.
    EXPECT_EQ(NativeArgon2::Failure(-9999).description(),
              QStringLiteral("Argon2id failed: Unknown error code (-9999)"));
}

}  // namespace
