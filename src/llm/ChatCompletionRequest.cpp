/*
 * Writes a chat completion request as compact JSON text by way of an ordered object. Keys come out
 * in the order they are assigned, so moving an assignment changes the text sent.
 */
#include "llm/ChatCompletionRequest.h"

namespace llm {

core::OrderedJson ChatCompletionRequest::toJson() const {
    // Made an array from the start, so a request without messages still writes an empty list.
    core::OrderedJson list = core::OrderedJson::array();
    for (const Message& m : messages) {
        core::OrderedJson message;
        message["role"] = m.role;
        message["content"] = m.content;
        list.push_back(std::move(message));
    }
    core::OrderedJson kwargs;
    kwargs["enable_thinking"] = chatTemplateKwargs.enableThinking;

    core::OrderedJson j;
    j["model"] = model;
    j["messages"] = std::move(list);
    j["stream"] = stream;
    j["temperature"] = temperature;
    j["max_completion_tokens"] = maxCompletionTokens;
    j["top_p"] = topP;
    j["top_k"] = topK;
    j["presence_penalty"] = presencePenalty;
    j["chat_template_kwargs"] = std::move(kwargs);
    return j;
}

std::string ChatCompletionRequest::encoded() const { return core::json::dumpCompact(toJson()); }

}  // namespace llm
