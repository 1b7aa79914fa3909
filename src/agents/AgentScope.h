#pragma once
// The rows the consent screen shows for a pairing request's scope: one per
// scope token, with a warning for any token this version does not know.
// Pure functions, safe on any thread.
#include <QList>
#include <QString>

namespace agents {

struct AgentScope {
    AgentScope() = delete;

    static constexpr const char* kTranscriptsRead = "transcripts:read";

    struct Permission {
        QString token;  // as in the scope string
        QString text;   // the sentence shown for it
        bool unrecognised = false;
        friend bool operator==(const Permission&, const Permission&) = default;
    };

    // Split on Unicode white space (no empty tokens), one row per token in
    // order; duplicates stay. Tokens compare case-sensitively.
    static QList<Permission> describe(const QString& scope);
};

}  // namespace agents
