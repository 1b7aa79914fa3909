// Where the attested service is, from the environment.
#include "core/BuildChannel.h"
#include "llm/AttestedConfig.h"
#include "llm/LlmTestSupport.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

using llm::AttestedConfig;

// The empty Environment sets no override, so the values compared here are the ones a caller gets
// by default. A change to a default, such as the model name or the publisher key ID, has to be
// made here too.
TEST(AttestedConfig, BuiltInValuesAreUsableAndComplete) {
    const AttestedConfig config = AttestedConfig::fromEnvironment(account::Environment{});
    EXPECT_EQ(config.endpoint, AttestedConfig::defaultEndpoint());
    EXPECT_EQ(config.endpoint.scheme(), QStringLiteral("https"));
    ASSERT_TRUE(config.directoryURL.has_value());
    EXPECT_EQ(*config.directoryURL, AttestedConfig::defaultDirectoryURL());
    EXPECT_EQ(config.tokenServerBaseURL, account::TokenServerConfig::prodBaseURL());
    EXPECT_EQ(config.publisherKeyID, QStringLiteral("publisher-2026-05"));
    EXPECT_EQ(config.publisherKeyHex.size(), 64);
    // QByteArray::fromHex() skips characters that are not hex digits and toHex() writes lowercase,
    // so the round trip gives the same text only for clean lowercase hex. With the length of 64
    // checked above, this pins the key to exactly 32 bytes.
    EXPECT_EQ(QByteArray::fromHex(config.publisherKeyHex.toLatin1()).toHex(), config.publisherKeyHex.toLatin1());
    EXPECT_EQ(config.platform, 255);
    EXPECT_EQ(config.appMajorVersion, 1);
    EXPECT_EQ(config.model, QStringLiteral("Qwen/Qwen3.6-27B-FP8"));
}

// Each row sets a single variable and gives the whole expected result, so it also shows that an
// override leaves the other settings alone. A value that can't be used never makes
// fromEnvironment() fail: the built-in value stands in for it.
TEST(AttestedConfig, EnvironmentCases) {
    const QUrl defaultEndpoint = AttestedConfig::defaultEndpoint();
    const struct {
        account::Environment environment;
        QUrl endpoint;
        // Tells whether a directory URL is left. An accepted endpoint override clears it, so the
        // directory can't replace the chosen endpoint; a refused override keeps both the built-in
        // endpoint and the directory.
        bool directory;
        // The whole text has to be a signed 64-bit number: "+7" gives 7, but "7x" and " 7" give
        // 255 instead of a partly read 7. 9223372036854775808 is one above the largest value and
        // falls back to 255, while -9223372036854775808 just fits and is kept as INT64_MIN.
        qint64 platform;
        // A null string means the built-in model is expected. The row with three spaces expects
        // them back untouched, because only an empty value counts as unset.
        QString model;
        // An empty URL means the production base URL is expected, as in the row whose token server
        // is plain http on another host.
        QUrl tokenServer;
    } cases[] = {
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "https://llm.example.com/v1"}},
         QUrl("https://llm.example.com/v1"),
         false,
         255,
         {},
         {}},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://127.0.0.1:8080"}}, QUrl("http://127.0.0.1:8080"), false, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "https://llm.example.com/a b"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "llm/relative"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://llm.example.com"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", ""}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", "+7"}}, defaultEndpoint, true, 7, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", "-3"}}, defaultEndpoint, true, -3, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", "7x"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", " 7"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", ""}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", "9223372036854775808"}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_ATTESTED_PLATFORM", "-9223372036854775808"}}, defaultEndpoint, true, INT64_MIN, {}, {}},
        {{{"QUILLMERE_SUMMARY_MODEL", ""}}, defaultEndpoint, true, 255, {}, {}},
        {{{"QUILLMERE_SUMMARY_MODEL", "   "}}, defaultEndpoint, true, 255, "   ", {}},
        {{{"QUILLMERE_TOKEN_SERVER_URL", "https://tokens.example.com/api"}},
         defaultEndpoint,
         true,
         255,
         {},
         QUrl("https://tokens.example.com/api")},
        {{{"QUILLMERE_TOKEN_SERVER_URL", "http://tokens.example.com"}}, defaultEndpoint, true, 255, {}, {}},
    };
    for (const auto& c : cases) {
        const AttestedConfig config = AttestedConfig::fromEnvironment(c.environment);
        // Names the failing row in the output. firstKey() and first() need a non-empty map, so a
        // row without any variable can't be added to this table.
        const QString what = c.environment.firstKey() + QStringLiteral("=") + c.environment.first();
        EXPECT_EQ(config.endpoint, c.endpoint) << what.toStdString();
        EXPECT_EQ(config.directoryURL.has_value(), c.directory) << what.toStdString();
        EXPECT_EQ(config.platform, c.platform) << what.toStdString();
        EXPECT_EQ(config.model, c.model.isNull() ? QStringLiteral("Qwen/Qwen3.6-27B-FP8") : c.model)
            << what.toStdString();
        EXPECT_EQ(config.tokenServerBaseURL,
                  c.tokenServer.isEmpty() ? account::TokenServerConfig::prodBaseURL() : c.tokenServer)
            << what.toStdString();
    }
}

// The key from the environment counts only if several conditions hold together: a local build, an
// endpoint override that is plain http on a loopback host, and a well-formed key. Each row that
// expects builtIn breaks one of the last two.
TEST(AttestedConfig, ALocalBuildTakesThePublisherKeyOnlyOfALoopbackHttpEndpoint) {
    // "AB" repeated 32 times gives the 64 hex digits of a 32-byte key. It is uppercase so that the
    // rows expecting key.toLower() also show that an accepted key is stored in lowercase.
    const QString key = QStringLiteral("AB").repeated(32);
    const QString builtIn = AttestedConfig::defaultPublisherKeyHex();
    const struct {
        account::Environment environment;
        // A malformed key falls back to the built-in one. "abc" is too short, while the first 62
        // digits followed by "zz" have the right length of 64 but are not all hex, so a length
        // check alone would let that row through.
        QString expected;
    } cases[] = {
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://127.0.0.1:8080"}, {"QUILLMERE_ATTESTED_PUBLISHER_KEY", key}},
         key.toLower()},
        {{{"QUILLMERE_ATTESTED_PUBLISHER_KEY", key}}, builtIn},  // the built-in service keeps its key
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://localhost:8080/v1"}, {"QUILLMERE_ATTESTED_PUBLISHER_KEY", key}},
         key.toLower()},
        // A service elsewhere, or one over https, is verified against the built-in key.
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "https://llm.example.com"}, {"QUILLMERE_ATTESTED_PUBLISHER_KEY", key}},
         builtIn},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "https://127.0.0.1:8443"}, {"QUILLMERE_ATTESTED_PUBLISHER_KEY", key}},
         builtIn},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://127.0.0.1:8080"}, {"QUILLMERE_ATTESTED_PUBLISHER_KEY", "abc"}},
         builtIn},
        {{{"QUILLMERE_ATTESTED_ENDPOINT", "http://127.0.0.1:8080"},
          {"QUILLMERE_ATTESTED_PUBLISHER_KEY", key.left(62) + QStringLiteral("zz")}},
         builtIn},
    };
    if (core::currentBuildChannel() != core::BuildChannel::local) GTEST_SKIP() << "a distribution build keeps its key";
    for (const auto& c : cases) EXPECT_EQ(AttestedConfig::fromEnvironment(c.environment).publisherKeyHex, c.expected);
}

TEST(AttestedConfig, TheOverridingKeyIsLoggedOnceAtErrorLevel) {
    if (core::currentBuildChannel() != core::BuildChannel::local) GTEST_SKIP() << "a distribution build keeps its key";
    testsupport::LogLines lines;
    // The port is part of the expected message and no other test in this file uses it, so a line
    // logged for port 8080 can't be counted by mistake.
    const account::Environment environment{{"QUILLMERE_ATTESTED_ENDPOINT", "http://127.0.0.1:18491"},
                                           {"QUILLMERE_ATTESTED_PUBLISHER_KEY", QStringLiteral("cd").repeated(32)}};
    AttestedConfig::fromEnvironment(environment);
    // The same environment is read a second time and must not add a second line; the count below
    // would be 2 otherwise.
    AttestedConfig::fromEnvironment(environment);
    const QString said = QStringLiteral("Using the publisher key of QUILLMERE_ATTESTED_PUBLISHER_KEY for the loopback "
                                        "endpoint http://127.0.0.1:18491.");
    EXPECT_EQ(lines.count(QStringLiteral("Chat"), said), 1);
    // The count above matches category and text but not the level. As there is exactly one such
    // line, finding one error among the entries proves that this line is the error.
    int errors = 0;
    for (const core::LogStore::Entry& e : lines.entries(QStringLiteral("Chat")))
        if (e.message == said && e.level == core::LogLevel::error) ++errors;
    EXPECT_EQ(errors, 1);
}

// The returned config shows only that the built-in endpoint is in use, so the log line is what
// tells a user why the override had no effect. The text is matched in full, so rewording the
// message means changing it here as well.
TEST(AttestedConfig, AnUnusableEndpointIsLoggedWithTheReason) {
    testsupport::LogLines lines;
    AttestedConfig::fromEnvironment({{"QUILLMERE_ATTESTED_ENDPOINT", "http://llm.example.com"}});
    EXPECT_EQ(
        lines.count(QStringLiteral("Chat"), QStringLiteral("Ignoring QUILLMERE_ATTESTED_ENDPOINT because plain http "
                                                           "is allowed only for a loopback host; using the built-in "
                                                           "attested endpoint.")),
        1);
}
