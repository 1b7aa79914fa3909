#pragma once
// The request a script asks the host to send, read from its JSON spec
// ({"url", "method", "headers", "bodyB64"}), with the host's limits: https
// only (or plain http to this computer), no header injection.
#include "core/Http.h"

#include <QString>

#include <cstdint>
#include <variant>

namespace llm {

namespace scriptRequest {
inline const QString kBadSpec = QStringLiteral("bad request spec");
inline const QString kBlocked = QStringLiteral("blocked: only https (or http to this computer)");
inline const QString kTooLarge = QStringLiteral("response too large");
// A one-shot response body may not grow beyond this.
inline constexpr qsizetype kMaxBodyBytes = 16 * 1024 * 1024;
// Streamed bodies reach the scripts in chunks of exactly this size (the last may be shorter).
inline constexpr qsizetype kChunkBytes = 4096;
}  // namespace scriptRequest

// The request, or the message the script gets instead of an answer. Redirects
// are never followed.
std::variant<core::HttpRequest, QString> requestFromSpec(const QString& specText);

// Script timers wait 0 to 60,000 ms: a negative (or unreadable) delay is 0, a longer one 60,000.
std::int64_t clampedTimerDelayMs(double ms);

}  // namespace llm
