/*
 * Checks how sync's records and free-form JSON values are read from text, written back and
 * compared. Text goes in through core::json::fromText and out through toText, and a text that must
 * be refused shows itself as a JsonDecodeError. The record tests turn that error into an empty
 * optional, so one table can list accepted and refused texts side by side. Written text is
 * compared exactly, which makes key order and the form of numbers part of what is checked. The
 * tests share only constants and small helpers, so they can run in any order.
 */
#include "core/JsonFields.h"
#include "support/PrintQString.h"
#include "sync/JSONValue.h"
#include "sync/WireRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using syncing::DeviceKeyMaterial;
using syncing::JSONValue;
using syncing::RecoveryEntry;
using syncing::SyncEnvelope;
using syncing::VaultWrap;

namespace {

// Decodes `text` as T and writes it back; nothing when it does not decode.
template <class T>
std::optional<std::string> roundTrip(std::string_view text) {
    try {
        // Only JsonDecodeError counts as a refusal; any other exception leaves this function and
        // fails the test.
        return core::json::toText(core::json::fromText<T>(text));
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

// Serves as input and as expected output, so its keys must stand in the order the encoder writes
// them.
const char* const kWrap =
    R"({"targetDeviceId":"D1","ephPub":"e","salt":"s","nonce":"n","ct":"c","keyEpoch":3,"wrappedBy":"D2","sig":"g"})";

// The tail goes in after encPriv and before the closing brace, so it is either empty or starts
// with its own comma, as in ,"wrap":null.
std::string entryWith(const std::string& tail) {
    return R"({"recoveryPub":"rp","encPriv":{"salt":"s","argonParams":{"t":3,"m":65536,"p":1,"dkLen":32},)"
           R"("nonce":"n","ct":"c"})" +
           tail + "}";
}

TEST(WireRecords, DecodeAndEncodeByTheirRules) {
    using Decode = std::function<std::optional<std::string>(std::string_view)>;
    // Held as std::function so that one table can mix the four record types.
    const Decode wrap = roundTrip<VaultWrap>;
    const Decode envelope = roundTrip<SyncEnvelope>;
    const Decode entry = roundTrip<RecoveryEntry>;
    const Decode keys = roundTrip<DeviceKeyMaterial>;
    // Left without its closing brace so that a case can add optional keys; each use has to supply
    // the brace itself.
    const std::string envelopeBase =
        R"({"sessionId":"S","ct":"c","nonce":"n","keyEpoch":1,"schemaVersion":2,"editedAt":"2026-01-02T03:04:05Z","editDeviceId":"D")";
    struct Case {
        const char* name;
        Decode decode;
        std::string text;
        std::optional<std::string> written;  // nothing: does not decode
    };
    // Unknown keys are dropped and the rest come out in a fixed order. Null counts as absent for
    // an optional key and is not written back, but for a required one, such as sig, it refuses the
    // record. Only kinds are checked, not sensible values: empty texts, an epoch of 0 and a
    // negative parameter all pass, and 99999999999 must survive although it does not fit 32 bits.
    // The tombstone case cuts the base's opening brace with substr(1) to put the optional keys
    // first; they still come out last.
    const Case cases[] = {
        {"a wrap", wrap, kWrap, std::string(kWrap)},
        {"a wrap, keys in another order and one unknown", wrap,
         R"({"sig":"g","unknown":[1],"wrappedBy":"D2","keyEpoch":3,"ct":"c","nonce":"n","salt":"s","ephPub":"e","targetDeviceId":"D1"})",
         std::string(kWrap)},
        {"a wrap whose epoch is a string", wrap,
         R"({"targetDeviceId":"D1","ephPub":"e","salt":"s","nonce":"n","ct":"c","keyEpoch":"3","wrappedBy":"D2","sig":"g"})",
         std::nullopt},
        {"a wrap whose epoch is a fraction", wrap,
         R"({"targetDeviceId":"D1","ephPub":"e","salt":"s","nonce":"n","ct":"c","keyEpoch":3.5,"wrappedBy":"D2","sig":"g"})",
         std::nullopt},
        {"a wrap without its signature", wrap,
         R"({"targetDeviceId":"D1","ephPub":"e","salt":"s","nonce":"n","ct":"c","keyEpoch":3,"wrappedBy":"D2"})",
         std::nullopt},
        {"a wrap with a null signature", wrap,
         R"({"targetDeviceId":"D1","ephPub":"e","salt":"s","nonce":"n","ct":"c","keyEpoch":3,"wrappedBy":"D2","sig":null})",
         std::nullopt},
        {"a wrap of empty texts", wrap,
         R"({"targetDeviceId":"","ephPub":"","salt":"","nonce":"","ct":"","keyEpoch":0,"wrappedBy":"","sig":""})",
         std::string(
             R"({"targetDeviceId":"","ephPub":"","salt":"","nonce":"","ct":"","keyEpoch":0,"wrappedBy":"","sig":""})")},
        {"an envelope without its optional keys", envelope, envelopeBase + "}", envelopeBase + "}"},
        {"an envelope with null optional keys", envelope, envelopeBase + R"(,"deleted":null,"syncedAt":null})",
         envelopeBase + "}"},
        {"a tombstone", envelope, R"({"syncedAt":"t","deleted":true,)" + envelopeBase.substr(1) + "}",
         envelopeBase + R"(,"deleted":true,"syncedAt":"t"})"},
        {"an envelope whose flag is a number", envelope, envelopeBase + R"(,"deleted":1})", std::nullopt},
        {"an entry without a wrap", entry, entryWith(""), entryWith("")},
        {"an entry with a null wrap", entry, entryWith(R"(,"wrap":null)"), entryWith("")},
        {"an entry with a wrap", entry, entryWith(std::string(",\"wrap\":") + kWrap),
         entryWith(std::string(",\"wrap\":") + kWrap)},
        {"an entry whose wrap is broken", entry, entryWith(R"(,"wrap":{"targetDeviceId":"D1"})"), std::nullopt},
        {"an entry whose parameters miss dkLen", entry,
         R"({"recoveryPub":"rp","encPriv":{"salt":"s","argonParams":{"t":3,"m":65536,"p":1},"nonce":"n","ct":"c"}})",
         std::nullopt},
        {"an entry with a cost beyond any device (still a record)", entry,
         R"({"recoveryPub":"rp","encPriv":{"salt":"s","argonParams":{"t":-1,"m":99999999999,"p":0,"dkLen":0},"nonce":"n","ct":"c"}})",
         std::string(
             R"({"recoveryPub":"rp","encPriv":{"salt":"s","argonParams":{"t":-1,"m":99999999999,"p":0,"dkLen":0},"nonce":"n","ct":"c"}})")},
        {"device keys", keys, R"({"ed25519Pub":"d","x25519Priv":"a","ed25519Priv":"c","x25519Pub":"b"})",
         std::string(R"({"x25519Priv":"a","x25519Pub":"b","ed25519Priv":"c","ed25519Pub":"d"})")},
        {"device keys with a number", keys, R"({"x25519Priv":1,"x25519Pub":"b","ed25519Priv":"c","ed25519Pub":"d"})",
         std::nullopt},
        {"not an object", keys, R"(["a"])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are optionals, so a text that decodes when it should be refused fails here
        // too.
        EXPECT_EQ(c.decode(c.text), c.written);
    }
}

TEST(WireRecords, CompareFieldByField) {
    const auto wrap = core::json::fromText<VaultWrap>(kWrap);
    VaultWrap other = wrap;
    EXPECT_EQ(other, wrap);
    // The wrap was decoded with epoch 3, so this one field is the only difference.
    other.keyEpoch = 4;
    EXPECT_NE(other, wrap);
    auto entry = core::json::fromText<RecoveryEntry>(entryWith(""));
    auto withWrap = entry;
    // A wrap that is present against one that is absent must be enough to make two entries
    // unequal.
    withWrap.wrap = wrap;
    EXPECT_NE(entry, withWrap);
    EXPECT_FALSE(entry.wrap.has_value());
    EXPECT_EQ(entry.encPriv.argonParams.m, 65536);
}

JSONValue parsed(std::string_view text) { return core::json::fromText<JSONValue>(text); }

TEST(WireRecordsJSONValue, RoundTripsNumbersByTheirKind) {
    struct Case {
        std::string text;
        std::string written;
    };
    // 9007199254740991 is 2^53 - 1 and is still written as a whole number; one more switches to
    // the exponent form. 2^64 fits no 64-bit integer but is read as a double, not refused. The
    // sign of -0.0 is lost, and object keys come out sorted, so "b" before "a" is turned round.
    const Case cases[] = {
        {"1", "1"},
        {"1.5", "1.5"},
        {"1.0", "1"},
        {"-0.0", "0"},
        {"9007199254740991", "9007199254740991"},
        {"9007199254740992", "9.007199254740992e+15"},
        {"1e300", "1e+300"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"true", "true"},
        {"\"1\"", "\"1\""},
        {"null", "null"},
        {R"({"b":[1,2.5,{"c":null}],"a":"x"})", R"({"a":"x","b":[1,2.5,{"c":null}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::json::toText(parsed(c.text)), c.written);
    }
    // Written text alone would not show which kind is held. The numbers 1 and 0 must stay doubles
    // and not become flags, and a quoted 1 stays text.
    EXPECT_TRUE(std::holds_alternative<bool>(parsed("true").value()));
    EXPECT_TRUE(std::holds_alternative<double>(parsed("1").value()));
    EXPECT_TRUE(std::holds_alternative<double>(parsed("0").value()));
    EXPECT_TRUE(std::holds_alternative<QString>(parsed("\"1\"").value()));
}

TEST(WireRecordsJSONValue, ComparesNumbersAsDoublesAndObjectsAsMaps) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Kinds are never converted to match: 1 equals 1.0, but not true or "1". Key order in an
    // object does not matter while order in an array does, and a member that is null is not the
    // same as one that is missing.
    const Case cases[] = {
        {"1", "1.0", true},
        {"1", "true", false},
        {"0", "false", false},
        {"\"1\"", "1", false},
        {"null", "null", true},
        {"null", "0", false},
        {R"({"a":1,"b":[true]})", R"({"b":[true],"a":1.0})", true},
        {"[1,2]", "[2,1]", false},
        {R"({"a":1})", R"({"a":1,"b":null})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(parsed(c.a) == parsed(c.b), c.equal);
    }
    // JSON text has no way to write NaN, so the value is built directly. It follows the
    // floating-point rule of differing from itself, so code that looks for changes by comparing
    // would always see one here.
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(nan, nan);
}

TEST(WireRecordsJSONValue, StopsPastTheNestingLimit) {
    // The first two depths differ by a single level, to catch a limit that is off by one. The last
    // is deep enough that a decoder without a limit could exhaust the stack.
    for (const int depth : {256, 257, 100000}) {
        SCOPED_TRACE(depth);
        for (const char open : {'[', '{'}) {
            std::string text;
            // A depth of 2 gives [[1]] or {"k":{"k":1}}. The number in the middle is no level of
            // its own, so it must still decode when the containers around it reach the limit
            // exactly.
            for (int i = 0; i < depth; ++i) text += open == '[' ? "[" : "{\"k\":";
            text += "1";
            for (int i = 0; i < depth; ++i) text += open == '[' ? "]" : "}";
            if (depth <= JSONValue::kMaxDepth) {
                // The text has no blanks and one key per object, so it is already in the written
                // form and must come back unchanged.
                EXPECT_EQ(core::json::toText(parsed(text)), text);
            } else {
                try {
                    parsed(text);
                    // Without this a text that decoded would pass unnoticed. ADD_FAILURE records
                    // the failure and lets the remaining depths run.
                    ADD_FAILURE() << "decoded";
                } catch (const core::JsonDecodeError& e) {
                    // The message tells this refusal from other decode errors, such as one caused
                    // by badly built test text.
                    EXPECT_STREQ(e.what(), "nesting too deep");
                }
            }
        }
    }
}

}  // namespace
