#pragma once
// Turns the text of a streamed chat completion (server-sent events, one JSON
// chunk per "data:" line, "[DONE]" at the end) into the reply's content
// deltas. Events may arrive split anywhere. Not thread-safe; its owner
// serialises use.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string_view>

namespace llm {

class SSEDeltaParser {
public:
    struct Event {
        std::optional<QString> delta;  // the contents of the event's chunks, joined
        bool terminated = false;       // a "data: [DONE]" line
    };

    // The deltas of the events this text completes, in order. Nothing after the
    // end event is ever read.
    QStringList consume(QStringView text);
    // The delta of an unterminated last event (at most one).
    QStringList finish();

    bool isFinished() const { return isFinished_; }
    const QString& pending() const { return pending_; }

    static Event parse(QStringView event);
    // choices[0].delta.content of one chunk when it is a non-empty string;
    // nothing for any other payload, malformed JSON included.
    static std::optional<QString> content(std::string_view payloadJson);

private:
    QString pending_;
    qsizetype scanned_ = 0;  // no separator starts before this position of pending_
    bool isFinished_ = false;
};

}  // namespace llm
