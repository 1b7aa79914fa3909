// Engine choice, the cloud relay endpoint and the cloud engine's environment.
#include "transcription/MuseConfig.h"
#include "transcription/MuseEndpoint.h"
#include "transcription/TranscriptionEngine.h"

#include "support/LogLines.h"

#include <gtest/gtest.h>

using namespace transcription;

namespace {

QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> entries) {
    // Starts empty rather than from the system environment, so variables set on the machine
    // running the tests cannot change a result.
    QProcessEnvironment e;
    for (const auto& [key, value] : entries) e.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return e;
}

TEST(EngineChoice, FirstMatchingRuleWins) {
    using E = TranscriptionEngine;
    struct Case {
        EngineChoiceInputs in;
        E expected;
    };
    // Most rows set flags for several rules at once, and the expected engine shows which one won.
    // A transcriber factory beats the off switch, the off switch beats incognito, and incognito
    // beats a cloud endpoint. Under test, a cloud endpoint is passed over for the on-device
    // engine, but the off switch still gives the stub.
    const Case cases[] = {
        {{.hasTranscriberFactory = true, .liveTranscriptionOff = true, .hasCloudEndpoint = true}, E::onDevice},
        {{.underTest = true, .liveTranscriptionOff = true}, E::stub},
        {{.underTest = true, .hasCloudEndpoint = true}, E::onDevice},
        {{.liveTranscriptionOff = true, .incognito = true, .hasCloudEndpoint = true}, E::stub},
        {{.incognito = true, .hasCloudEndpoint = true}, E::onDevice},
        {{.hasCloudEndpoint = false}, E::onDevice},
        {{.hasCloudEndpoint = true}, E::muse},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseTranscriptionEngine(c.in), c.expected);
}

TEST(EngineChoice, CloudEndpointNeedsTheSwitchOnAndAToken) {
    const QUrl server(QStringLiteral("https://api.example.com"));
    EXPECT_FALSE(cloudEndpoint(env({{"QUILLMERE_MUSE", "off"}}), server, QString("tok")).has_value());
    // Only the exact lower-case word switches the cloud off; this spelling, like an unset
    // variable, leaves it on.
    EXPECT_TRUE(cloudEndpoint(env({{"QUILLMERE_MUSE", "OFF"}}), server, QString("tok")).has_value());
    EXPECT_TRUE(cloudEndpoint(env({{"QUILLMERE_MUSE", "on"}}), server, QString("tok")).has_value());
    EXPECT_TRUE(cloudEndpoint(env({}), server, QString("tok")).has_value());
    // A missing token and an empty one are treated alike: neither yields an endpoint.
    EXPECT_FALSE(cloudEndpoint(env({}), server, std::nullopt).has_value());
    EXPECT_FALSE(cloudEndpoint(env({}), server, QString()).has_value());
}

struct RelayCase {
    const char* tokenServer;
    const char* expected;  // empty: no endpoint
};

TEST(MuseEndpoint, RelayAddressComesFromTheTokenServer) {
    // Host and port are kept, while user info, path, query and fragment are dropped in favour of
    // the relay's fixed path. Loopback http becomes ws; the other accepted schemes become wss,
    // even ftp.
    const RelayCase cases[] = {
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/stt/muse/realtime"},
        {"http://localhost:9/base/path?x=1", "ws://localhost:9/stt/muse/realtime"},
        {"http://[::1]:7000", "ws://[::1]:7000/stt/muse/realtime"},
        {"https://api.example.com/v2/root?key=value#frag", "wss://api.example.com/stt/muse/realtime"},
        {"https://user:pw@api.example.com:8443/", "wss://api.example.com:8443/stt/muse/realtime"},
        {"ftp://files.example.com/", "wss://files.example.com/stt/muse/realtime"},
        // Plain ws to a host that is not loopback would carry the token in clear text.
        {"http://api.example.com", ""},
        {"http://10.0.0.2:8080", ""},
        // No address can be formed: no endpoint rather than the vendor's own address.
        {"", ""},
        {"not a url", ""},
        {"https://", ""},
    };
    for (const auto& c : cases) {
        const auto endpoint = MuseEndpoint::relay(QUrl(QString::fromUtf8(c.tokenServer)), QStringLiteral("tok"));
        // Leaves the round early, because there is no endpoint to dereference below.
        if (!*c.expected) {
            EXPECT_FALSE(endpoint.has_value()) << c.tokenServer;
            continue;
        }
        // An assertion rather than an expectation, since the next line dereferences the endpoint.
        // A failure here ends the whole test, not just this row.
        ASSERT_TRUE(endpoint.has_value()) << c.tokenServer;
        EXPECT_EQ(endpoint->url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.tokenServer;
    }
}

TEST(MuseEndpoint, RequestCarriesOnlyTheBearerTokenAndNeverLogsIt) {
    // Declared before the first relay() call so that the checks at the end cover both the accepted
    // and the refused address.
    testsupport::LogLines log;
    const auto endpoint = MuseEndpoint::relay(QUrl(QStringLiteral("https://api.example.com")), "secret-token");
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->handshakeToken, "vutro");
    EXPECT_EQ(endpoint->headers.size(), 1);
    EXPECT_EQ(endpoint->headers.value("Authorization"), "Bearer secret-token");

    const QNetworkRequest request = endpoint->request();
    EXPECT_EQ(request.url(), endpoint->url);
    // Comparing the whole list, not just the one value, makes the test fail if any other raw
    // header is added.
    EXPECT_EQ(request.rawHeaderList(), QList<QByteArray>{"Authorization"});
    EXPECT_EQ(request.rawHeader("Authorization"), "Bearer secret-token");
    // In milliseconds, so one minute.
    EXPECT_EQ(request.transferTimeout(), 60000);

    // A refusal must leave exactly one log line giving the reason, and that line must not contain
    // the token that was passed in.
    EXPECT_FALSE(MuseEndpoint::relay(QUrl(QStringLiteral("http://api.example.com")), "secret-token"));
    EXPECT_EQ(log.countContaining("STT", "not loopback"), 1);
    EXPECT_EQ(log.countContaining("", "secret-token"), 0);
}

TEST(MuseConfig, ListsTrimBlanksAndDropEmptyPieces) {
    const QString key = QStringLiteral("QUILLMERE_MUSE_KEYWORDS");
    // An unset variable gives nullopt, while one that is set but holds only blanks and commas
    // gives an empty list. Callers can therefore tell "not configured" from "configured as
    // nothing".
    EXPECT_EQ(MuseConfig::list(env({}), key), std::nullopt);
    EXPECT_EQ(MuseConfig::list(env({{"QUILLMERE_MUSE_KEYWORDS", " alpha,,beta ,,"}}), key),
              QStringList({"alpha", "beta"}));
    EXPECT_EQ(MuseConfig::list(env({{"QUILLMERE_MUSE_KEYWORDS", " , \t,"}}), key), QStringList());
    EXPECT_EQ(MuseConfig::list(env({{"QUILLMERE_MUSE_KEYWORDS", ""}}), key), QStringList());
    // Spaces and tabs are removed at the ends of a piece only; the blank inside "in ner" stays.
    EXPECT_EQ(MuseConfig::list(env({{"QUILLMERE_MUSE_KEYWORDS", "\tin ner\t,x\n"}}), key),
              QStringList({"in ner", "x\n"}));  // line breaks are not stripped
}

TEST(MuseConfig, RotationPeriod) {
    struct Case {
        const char* value;  // null: unset
        double expected;
    };
    // Positive values under 20 are raised to 20, so "5" and "0.001" both give 20. Zero, negative,
    // infinite and unreadable values fall back to 3300 instead. Blanks around the number or a unit
    // after it make it unreadable, and "1e400" is too large for a double.
    const Case cases[] = {
        {nullptr, 3300}, {"5", 20},        {"600", 600},  {"0", 3300},     {"-10", 3300}, {"nan", 3300},
        {"abc", 3300},   {"900.5", 900.5}, {" 20", 3300}, {"20 ", 3300},   {"20s", 3300}, {"", 3300},
        {"+30", 30},     {"1e3", 1000},    {"inf", 3300}, {"1e400", 3300}, {"0.001", 20},
    };
    for (const auto& c : cases) {
        // A null value stands for an unset variable, so it must not reach env(); the message below
        // replaces it for the same reason.
        const QProcessEnvironment e = c.value ? env({{"QUILLMERE_MUSE_ROTATE_SECONDS", c.value}}) : env({});
        EXPECT_EQ(MuseConfig::rotationPeriod(e), c.expected) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
