// The request body, byte for byte.
#include "llm/ChatCompletionRequest.h"
#include "llm/LlmTestSupport.h"

#include <gtest/gtest.h>

using llm::ChatCompletionRequest;

// Encodes three requests and compares the whole text, which pins key order, number format and
// escaping together. The keys do not follow the struct: maxCompletionTokens is declared before
// temperature but written after it, so an encoder that walked the fields in order would fail.
TEST(ChatCompletionRequest, GoldenTexts) {
    // The second case covers an empty message list, written as [], a negative top_k, and whole
    // numbers that keep their ".0". In the third, quotes, backslash, newline and tab are escaped,
    // while é and the emoji stay as raw UTF-8 (two and four bytes), and 1e-7 is written as 1e-07.
    const struct {
        ChatCompletionRequest request;
        const char* json;
    } cases[] = {
        {llmtest::request(),
         R"({"model":"test/model","messages":[{"role":"system","content":"Be brief."},{"role":"user","content":"What was decided?"}],)"
         R"("stream":false,"temperature":0.3,"max_completion_tokens":256,"top_p":0.95,"top_k":20,"presence_penalty":0.0,)"
         R"("chat_template_kwargs":{"enable_thinking":false}})"},
        {ChatCompletionRequest{.model = "m",
                               .messages = {},
                               .stream = true,
                               .maxCompletionTokens = 4096,
                               .temperature = 0.0,
                               .topP = 1.0,
                               .topK = -1,
                               .presencePenalty = 1.5,
                               .chatTemplateKwargs = {.enableThinking = true}},
         R"({"model":"m","messages":[],"stream":true,"temperature":0.0,"max_completion_tokens":4096,"top_p":1.0,)"
         R"("top_k":-1,"presence_penalty":1.5,"chat_template_kwargs":{"enable_thinking":true}})"},
        {ChatCompletionRequest{.model = "m",
                               .messages = {{"user", "Quote \"this\"\n\u00e9\U0001F600\t\\"}},
                               .stream = false,
                               .maxCompletionTokens = 1,
                               .temperature = 1e-7,
                               .topP = 0.95,
                               .topK = 20,
                               .presencePenalty = 0.0,
                               .chatTemplateKwargs = {.enableThinking = false}},
         "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":\"Quote "
         "\\\"this\\\"\\n\xc3\xa9\xf0\x9f\x98\x80\\t\\\\\"}],"
         "\"stream\":false,\"temperature\":1e-07,\"max_completion_tokens\":1,\"top_p\":0.95,\"top_k\":20,"
         "\"presence_penalty\":0.0,\"chat_template_kwargs\":{\"enable_thinking\":false}}"},
    };
    // The std::string makes the comparison one of contents and not of pointers.
    for (const auto& c : cases) EXPECT_EQ(c.request.encoded(), std::string(c.json));
}
