#pragma once
// The driver configuration: the one JSON document every language-model call
// hands to the attested scripts (see docs/attested-protocol.md).
#include "llm/AttestedConfig.h"

#include <QString>

#include <string>

namespace llm {

// Compact JSON with "endpoint", "sessionJwt", "publisherKeyId",
// "publisherKeyHex", "platform", "appMajorVersion" and "bodyJson" (the request
// as one string), plus "directoryUrl" and "model" when a directory is used.
QString attestedDriverConfig(const AttestedConfig& config, const QString& sessionJwt, const std::string& bodyJson);

}  // namespace llm
