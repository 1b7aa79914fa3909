#pragma once
// The user messages of the chat's three model requests (keywords, meeting
// selection, the answer), their system prompts, and how transcripts and
// earlier turns are fitted into the answer request. Pure functions; lengths
// count user-perceived characters and trimming removes white space and line
// breaks at both ends.
#include "chat/ChatCorpus.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <vector>

namespace chat {

// One earlier message of the conversation.
struct ChatTurn {
    enum class Role { user, assistant };

    QUuid id = QUuid::createUuid();
    Role role = Role::user;
    QString text;

    // "user" or "assistant": the message role the answer request sends.
    static QString rawValue(Role role);
    static ChatTurn make(Role role, QString text) { return ChatTurn{QUuid::createUuid(), role, std::move(text)}; }

    friend bool operator==(const ChatTurn&, const ChatTurn&) = default;
};

struct ChatPrompt {
    ChatPrompt() = delete;

    struct TranscriptBlock {
        std::int64_t index = 0;  // catalogue number
        QString title;
        QString text;  // trimmed, perhaps with its middle cut
        bool truncated = false;
        friend bool operator==(const TranscriptBlock&, const TranscriptBlock&) = default;
    };
    // A transcript to fit, as read.
    struct TranscriptInput {
        std::int64_t index = 0;
        QString title;
        QString text;
    };

    static constexpr qsizetype kTranscriptBudget = 240000;
    static constexpr qsizetype kMinTranscriptAllowance = 12000;
    static constexpr int kHistoryTurns = 8;
    static constexpr qsizetype kHistoryCharacters = 12000;
    // "\n\n[... transcript middle elided ...]\n\n", 38 characters.
    static const QString& elisionMarker();

    // The system prompts.
    static const QString& answerSystemPrompt();
    static const QString& selectionSystemPrompt();
    static const QString& keywordSystemPrompt();

    static QString keywordUserPrompt(const QString& question, const QStringList& avoiding);
    static QString selectionUserPrompt(const ChatCorpus& corpus, const QString& question);
    static QString answerUserPrompt(const ChatCorpus& corpus, const std::vector<TranscriptBlock>& transcripts,
                                    const QString& question, bool readWholesale);

    // One block per input, in input order: the budget shared out shortest
    // first, each allowed at least 12000 characters; longer texts lose their middle.
    static std::vector<TranscriptBlock> fit(const std::vector<TranscriptInput>& inputs, qsizetype budget);
    // The text cut to at most `limit` characters: 0.6 of the room from its
    // start, the marker, the rest from its end; a plain prefix for a limit up
    // to 238.
    static QString elide(const QString& text, qsizetype limit);
    // The newest `turnLimit` turns whose texts fit `charLimit` together, oldest
    // first; the newest turn always, however long.
    static std::vector<ChatTurn> trimHistory(const std::vector<ChatTurn>& turns, int turnLimit, qsizetype charLimit);
};

}  // namespace chat
