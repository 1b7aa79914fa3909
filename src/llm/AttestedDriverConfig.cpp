/*
 * Turns the settings, the session token and the request into the one JSON string passed to the
 * script drivers.
 */
#include "llm/AttestedDriverConfig.h"

#include "core/Json.h"

namespace llm {

QString attestedDriverConfig(const AttestedConfig& config, const QString& sessionJwt, const std::string& bodyJson) {
    core::Json j;
    j["endpoint"] = config.endpoint.toString(QUrl::FullyEncoded);
    j["sessionJwt"] = sessionJwt;
    j["publisherKeyId"] = config.publisherKeyID;
    j["publisherKeyHex"] = config.publisherKeyHex;
    j["platform"] = config.platform;
    j["appMajorVersion"] = config.appMajorVersion;
    // The request goes in as a string value, so its own JSON is escaped here and not nested.
    j["bodyJson"] = bodyJson;
    if (config.directoryURL) {
        j["directoryUrl"] = config.directoryURL->toString(QUrl::FullyEncoded);
        j["model"] = config.model;
    }
    return core::toQString(core::json::dumpCompact(j));
}

}  // namespace llm
