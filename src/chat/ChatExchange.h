#pragma once
// One question of a conversation with everything that came back for it, and
// the short form of a saved conversation for the history menu. The answer's
// diagnostics and progress live only while the app runs; the rest is what
// "chat.json" keeps.
#include "chat/ChatCitation.h"
#include "chat/ChatCorpus.h"
#include "chat/TranscriptChat.h"
#include "core/Date.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace chat {

struct ChatExchange {
    QUuid id = QUuid::createUuid();  // new for every question, a retried one too
    QString question;                // trimmed
    std::optional<QString> answer;   // the text so far while streaming; none after a failure
    std::vector<ChatCitation> citations;
    std::vector<ChatCorpus::Entry> consulted;                // the meetings read in full
    std::optional<QString> failure;                          // one sentence for the user
    std::optional<TranscriptChat::Diagnostics> diagnostics;  // never saved
    bool stoppedEarly = false;
    std::optional<TranscriptChat::Progress> progress;  // never saved

    // An answer, no failure, not stopped: it feeds later questions' history
    // and is what a store keeps.
    bool isAnswered() const { return answer && !failure && !stoppedEarly; }
    // The placeholder while no answer text has come.
    QString waitingMessage() const;

    friend bool operator==(const ChatExchange&, const ChatExchange&) = default;

    // "answer" and "failure" may be missing; the other five keys are required.
    static ChatExchange read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
};

// A saved conversation as the history menu lists it.
struct ChatConversationSummary {
    QUuid id;
    QString title;
    core::Date updatedAt;
    friend bool operator==(const ChatConversationSummary&, const ChatConversationSummary&) = default;
};

}  // namespace chat
