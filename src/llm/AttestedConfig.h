#pragma once
// Where the attested language-model service is, how it is verified, which
// model to ask for, and where its short-lived session token is minted. Built
// once at start from the environment and copied into every caller.
#include "account/TokenServerConfig.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace llm {

struct AttestedConfig {
    QUrl endpoint;            // sent to the scripts as "endpoint"
    QUrl tokenServerBaseURL;  // where "attestedSession/issueJwt" is minted
    QString publisherKeyID;   // "publisherKeyId"
    QString publisherKeyHex;  // "publisherKeyHex": the Ed25519 key, 64 hexadecimal digits
    std::int64_t platform = kDefaultPlatform;
    std::int64_t appMajorVersion = kDefaultAppMajorVersion;
    QString model;
    // When present, the scripts ask this directory for the endpoint of `model`.
    std::optional<QUrl> directoryURL;

    static constexpr const char* kEndpointKey = "QUILLMERE_ATTESTED_ENDPOINT";
    static constexpr const char* kPlatformKey = "QUILLMERE_ATTESTED_PLATFORM";
    static constexpr const char* kModelKey = "QUILLMERE_SUMMARY_MODEL";
    // Read only by a local build, and only beside a loopback http endpoint
    // named in the environment; logged at error level when used.
    static constexpr const char* kPublisherKeyKey = "QUILLMERE_ATTESTED_PUBLISHER_KEY";
    static constexpr std::int64_t kDefaultPlatform = 255;
    static constexpr std::int64_t kDefaultAppMajorVersion = 1;
    static constexpr const char* kDefaultPublisherKeyID = "publisher-2026-05";
    static constexpr const char* kDefaultModel = "Qwen/Qwen3.6-27B-FP8";

    // Built-in values, fixed when the build is configured.
    static QUrl defaultEndpoint();
    static QUrl defaultDirectoryURL();
    static QString defaultPublisherKeyHex();

    // Never fails. An endpoint from the environment counts only when it is an
    // acceptable service address (absolute, https unless loopback); otherwise
    // the reason is logged and the built-in endpoint and directory are used.
    static AttestedConfig fromEnvironment(const account::Environment& environment);
    static AttestedConfig fromEnvironment();

    friend bool operator==(const AttestedConfig&, const AttestedConfig&) = default;
};

}  // namespace llm
