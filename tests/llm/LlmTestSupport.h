/*
 * Builds a small chat request with fixed sampling values, and runs tasks that are expected to fail
 * so that a test can compare the failure as text.
 */
#pragma once
// Shared pieces of the language-model tests: a request, failures as text.
#include "core/DescribedError.h"
#include "llm/ChatCompletionRequest.h"
#include "support/PrintQString.h"
#include "support/TestSupport.h"

namespace llmtest {

inline llm::ChatCompletionRequest request(const QString& question = QStringLiteral("What was decided?"),
                                          bool stream = false) {
    return llm::ChatCompletionRequest{
        .model = QStringLiteral("test/model"),
        .messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")}, {QStringLiteral("user"), question}},
        .stream = stream,
        .maxCompletionTokens = 256,
        .temperature = 0.3,
        .topP = 0.95,
        .topK = 20,
        .presencePenalty = 0.0,
        .chatTemplateKwargs = {.enableThinking = false},
    };
}

// What a failed task threw: its description.
template <class Task>
QString failureOf(Task&& task) {
    try {
        testsupport::runTask(std::forward<Task>(task), 20000);
    } catch (...) {
        // std::current_exception() is null outside a handler, so the description has to be made
        // here.
        return core::describe(std::current_exception());
    }
    // A task that succeeds gives this marker, so a test that expects a failure text shows clearly
    // that nothing was thrown.
    return QStringLiteral("<no failure>");
}

}  // namespace llmtest
