#pragma once
// The body of every request to the language model (OpenAI-compatible chat
// completions). Only ever written, never read back.
#include "core/Json.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <string>

namespace llm {

struct ChatCompletionRequest {
    struct Message {
        QString role;  // "system" or "user"
        QString content;
        friend bool operator==(const Message&, const Message&) = default;
    };
    struct ChatTemplateKwargs {
        bool enableThinking;
        friend bool operator==(const ChatTemplateKwargs&, const ChatTemplateKwargs&) = default;
    };

    // Every field is given when the request is made; there are no defaults.
    QString model;
    QList<Message> messages;
    bool stream;
    std::int64_t maxCompletionTokens;
    double temperature;
    double topP;
    std::int64_t topK;
    double presencePenalty;
    ChatTemplateKwargs chatTemplateKwargs;

    // Every key, always, in the order servers of this kind expect ("temperature"
    // before "max_completion_tokens").
    core::OrderedJson toJson() const;
    // Compact UTF-8 JSON text.
    std::string encoded() const;

    friend bool operator==(const ChatCompletionRequest&, const ChatCompletionRequest&) = default;
};

}  // namespace llm
