/*
 * Turns a scope string into display rows in a single pass: describe() gathers code points into a
 * token and hands it to scopePermission() at each white space and once more at the end.
 */
#include "agents/AgentScope.h"

#include <unicode/uchar.h>

namespace agents {

namespace {

AgentScope::Permission scopePermission(const QString& token) {
    if (token == QLatin1String(AgentScope::kTranscriptsRead))
        return {token,
                QStringLiteral("Read every meeting transcript, summary and attendee list in your account - past "
                               "and future, from any device."),
                false};
    return {token,
            token + QStringLiteral(" - this version of Quillmere doesn't know what that allows. Don't approve it "
                                   "unless you do."),
            true};
}

}  // namespace

QList<AgentScope::Permission> AgentScope::describe(const QString& scope) {
    QList<Permission> rows;
    QString token;
    // Whole code points: a separator may lie outside the BMP in principle.
    for (const char32_t c : scope.toUcs4()) {
        if (u_isUWhiteSpace(UChar32(c))) {
            // Leading or doubled white space arrives here with an empty token, so " a  b " gives
            // two rows, not five.
            if (!token.isEmpty()) rows.append(scopePermission(token));
            token.clear();
            continue;
        }
        token += QString::fromUcs4(&c, 1);
    }
    // The last token has no separator after it; without this, a scope of one token would give no
    // row.
    if (!token.isEmpty()) rows.append(scopePermission(token));
    return rows;
}

}  // namespace agents
