/*
 * Produces the setup texts for each client from one connector address. The address is prepared for
 * the place it goes to: as a shell word in commands, as an escaped JSON string in the
 * configuration file, and unchanged where the user pastes it into a form.
 */
#include "agents/AgentClientSetup.h"

namespace agents {

namespace {

// Only ASCII letters and digits pass, by explicit ranges, so an accented letter leads to quoting.
bool isPlainShellCharacter(QChar c) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return QStringView(u"-._~:/@%+=,").contains(c);
}

}  // namespace

// One character off the list quotes the whole address: a/b?c=1 becomes 'a/b?c=1', since a shell
// could take the question mark for a file pattern.
QString AgentClientSetup::shellWord(const QString& connectorURL) {
    for (const QChar c : connectorURL)
        if (!isPlainShellCharacter(c)) return QLatin1Char('\'') + connectorURL + QLatin1Char('\'');
    // The loop finds nothing to quote in an empty address, yet without the quotes the argument
    // would vanish from the command.
    if (connectorURL.isEmpty()) return QStringLiteral("''");
    return connectorURL;
}

QString AgentClientSetup::jsonEscaped(const QString& connectorURL) {
    QString out = connectorURL;
    // Backslashes must go first: done second, this would also double the backslash just put before
    // each quote. As it stands, a\"b becomes a\\\"b.
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return out;
}

QList<AgentClientSetup> AgentClientSetup::all(const QString& connectorURL) {
    const QString server = QLatin1String(kServerName);
    const QString host = QLatin1String(kClaudeWebHost);
    const QString word = shellWord(connectorURL);
    // Both markers are filled in one pass, so a %2F inside the address is not itself taken for a
    // marker.
    const QString cursorConfig = QStringLiteral("{\n"
                                                "  \"mcpServers\": {\n"
                                                "    \"%1\": {\n"
                                                "      \"url\": \"%2\"\n"
                                                "    }\n"
                                                "  }\n"
                                                "}")
                                     .arg(server, jsonEscaped(connectorURL));
    // In the shell commands the address is joined on after arg() has run, which keeps its percent
    // signs out of the marker search. Commands keep the order in which the user is to run them, as
    // the notes speak of the first and the second.
    return {
        {QStringLiteral("claude-code"),
         QStringLiteral("Claude Code"),
         {QStringLiteral("claude mcp add --transport http %1 ").arg(server) + word,
          QStringLiteral("claude mcp login %1").arg(server)},
         QStringLiteral("The first command may prompt you to sign in on its own. If it does not, run the second - or "
                        "/mcp inside any session. Only one of them is needed: each sign-in approves a separate "
                        "connection.")},
        {QStringLiteral("codex"),
         QStringLiteral("Codex"),
         {QStringLiteral("codex mcp add %1 --url ").arg(server) + word,
          QStringLiteral("codex mcp login %1").arg(server)},
         QStringLiteral("Adding the server usually signs you in by itself - a browser opens with a pairing code. Run "
                        "the second command only if it does not: signing in twice approves two connections.")},
        {QStringLiteral("claude-desktop"),
         QStringLiteral("Claude Desktop / ") + host,
         {connectorURL},
         QStringLiteral("Add it on ") + host +
             QStringLiteral(" or in the Desktop app - Customize \u25B8 Connectors \u25B8 Add - and paste this URL. "
                            "Either way it shows up in the other.\n\nOn a Team or Enterprise plan only an owner or "
                            "admin can add it. Once they have, everyone else connects it as themselves.")},
        {QStringLiteral("cursor"),
         QStringLiteral("Cursor"),
         {cursorConfig},
         QStringLiteral("Put this in ~/.cursor/mcp.json, or .cursor/mcp.json inside a project. Merge it with what is "
                        "already there rather than replacing the file.\n\nThen open File \u25B8 Preferences \u25B8 "
                        "Cursor Settings \u25B8 Customize (the blocks icon) \u25B8 MCPs. Find Needs Attention (%1) "
                        "and click Authenticate. Come back to Quillmere and enter the code.")
             .arg(server)},
    };
}

}  // namespace agents
