/*
 * Turns the middle piece of a session token into claims by a chain of steps: split, map base64url
 * to base64, pad, decode, parse, pick fields. Each failed check, like a JsonDecodeError, ends in
 * nullopt, so callers learn that the token is unusable but not why.
 */
#include "account/SessionJWT.h"

#include "core/Json.h"

#include <QByteArray>
#include <QStringList>

namespace account {

std::optional<SessionJWT::Claims> SessionJWT::claims(const QString& token) {
    // Empty pieces are dropped before the count, so "a.b." has two and is refused.
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3) return std::nullopt;

    QByteArray payload = pieces[1].toLatin1();
    if (QString::fromLatin1(payload) != pieces[1]) return std::nullopt;  // not ASCII
    payload.replace('-', '+').replace('_', '/');
    // A remainder of 1 cannot be padded into valid base64.
    if (payload.size() % 4 == 1) return std::nullopt;
    while (payload.size() % 4 != 0) payload += '=';
    // Without the abort option Qt skips characters outside the base64 alphabet and decodes the
    // rest.
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;

    try {
        const core::Json j = core::json::parse(*decoded);
        if (!j.is_object()) return std::nullopt;
        Claims c;
        c.userId = core::json::required<QString>(j, "userId");
        c.email = core::json::optional<QString>(j, "email");
        c.name = core::json::optional<QString>(j, "name");
        c.picture = core::json::optional<QString>(j, "picture");
        c.handle = core::json::optional<QString>(j, "handle");
        c.exp = core::json::optional<double>(j, "exp");
        return c;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace account
