#pragma once
// Every text the meeting summariser sends to the language model, and the one
// clean-up of its reply. Lengths are user-perceived characters (graphemes), so
// no cut ever splits one.
#include "llm/ChatCompletionRequest.h"
#include "sessions/Session.h"

#include <QString>

#include <optional>
#include <vector>

namespace llm {

struct SummaryPrompt {
    SummaryPrompt() = delete;

    struct PreparedTranscript {
        QString text;
        bool truncated = false;
        friend bool operator==(const PreparedTranscript&, const PreparedTranscript&) = default;
    };

    static constexpr qsizetype kTranscriptCap = 350000;
    static constexpr qsizetype kTranscriptHead = 210000;
    static constexpr qsizetype kTitleCap = 200;
    static constexpr qsizetype kNotesCap = 10000;

    // The fixed 56-line system prompt.
    static const QString& systemPrompt();
    // Put where the middle of an over-long transcript was left out.
    static const QString& elisionMarker();

    // The prompt, then "\n\n" and the template's guidance when there is any.
    static QString systemMessage(const std::optional<QString>& guidance);
    // Title, workspace, calendar context, the user's notes, the prepared
    // transcript and the closing instruction.
    static QString userMessage(const sessions::Session& session, const QString& transcript);
    // What is summarised: the segments without microphone echoes and without
    // lines of blank text, merged, one "speaker: text" line each, trimmed.
    // Empty means nothing to summarise.
    static QString transcriptText(const std::vector<sessions::Session::Segment>& segments);
    // The whole request, or nothing when the session has no transcript text.
    static std::optional<ChatCompletionRequest> request(const sessions::Session& session,
                                                        const std::optional<QString>& guidance, const QString& model);

    // Trimmed, and past the cap: the head, the marker, and the tail up to the cap.
    static PreparedTranscript prepareTranscript(const QString& text);
    // The notes with their header, or nothing when they are blank.
    static std::optional<QString> notesBlock(const std::optional<QString>& notes);
    // Drops a preamble before the first "###" heading and a bullet's final full stop.
    static QString normalizeMarkdown(const QString& reply);
};

}  // namespace llm
