/*
 * Encodes an identifier code point by code point, so that a slash or question mark inside it
 * cannot end the path segment.
 */
#include "agents/ServerRequests.h"

#include "core/Http.h"

namespace agents {

QString escapedPathSegment(const QString& id) {
    // A dot segment would be resolved away on the way out.
    if (id == QLatin1String(".")) return QStringLiteral("%2E");
    if (id == QLatin1String("..")) return QStringLiteral("%2E%2E");
    QString out;
    out.reserve(id.size());
    for (const char32_t c : id.toUcs4()) {
        if (QChar::isLetter(c) || QChar::isMark(c) || QChar::isDigit(c) || c == U'-' || c == U'.' || c == U'_' ||
            c == U'~') {
            out += QString::fromUcs4(&c, 1);
            continue;
        }
        // One escape per UTF-8 byte: "/" gives "%2F", the euro sign "%E2%82%AC". Without uchar, a
        // signed char of 0x80 or more would widen to eight hex digits.
        for (const char byte : QString::fromUcs4(&c, 1).toUtf8())
            out += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

}  // namespace agents
