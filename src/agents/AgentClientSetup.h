#pragma once
// The agent clients Quillmere knows how to set up: for each, the commands or
// configuration text that register the connector in it, and a short note.
// Pure, safe on any thread.
#include <QList>
#include <QString>
#include <QStringList>

namespace agents {

struct AgentClientSetup {
    // The name every client registers the connector under.
    static constexpr const char* kServerName = "quillmere";
    // Where the desktop client's web application lives.
    static constexpr const char* kClaudeWebHost = "claude.ai";

    QString id;            // stable key of the client
    QString name;          // display name
    QStringList commands;  // each shown in its own copyable box, in order
    QString note;          // paragraphs separated by a blank line
    friend bool operator==(const AgentClientSetup&, const AgentClientSetup&) = default;

    // The four clients, in the order shown, for the connector address
    // `connectorURL`.
    static QList<AgentClientSetup> all(const QString& connectorURL);

    // The address as one shell word: unchanged when it holds only letters,
    // digits and "-._~:/@%+=,", else in single quotes (the coordinator never
    // publishes an address with a quote in it).
    static QString shellWord(const QString& connectorURL);
    // The address as a JSON string body: backslashes doubled, then double
    // quotes escaped; nothing else.
    static QString jsonEscaped(const QString& connectorURL);
};

}  // namespace agents
