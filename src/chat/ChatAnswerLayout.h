#pragma once
// An answer cut into what the transcript draws: blocks of prose, with each
// cited quote as a row in the place where its line stood. The citation lines
// themselves never show as prose.
#include "chat/ChatCitation.h"

#include <QString>

#include <variant>
#include <vector>

namespace chat {

struct ChatAnswerLayout {
    ChatAnswerLayout() = delete;

    struct Segment {
        enum class Kind { prose, citation };
        Kind kind = Kind::prose;
        QString prose;          // prose: trimmed, never empty
        ChatCitation citation;  // citation

        static Segment ofProse(QString text) { return Segment{Kind::prose, std::move(text), {}}; }
        static Segment ofCitation(ChatCitation c) { return Segment{Kind::citation, {}, std::move(c)}; }

        // "c:<index>-<line>" for a citation; "p:<hash of the text>" for prose,
        // the same for equal texts within one run of the app.
        QString id() const;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    // The segments of `answer` in reading order, given the citations parsed
    // from that same text.
    static std::vector<Segment> segments(const QString& answer, const std::vector<ChatCitation>& citations);
};

}  // namespace chat
