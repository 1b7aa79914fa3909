/*
 * Packages a speaker-attribution evaluation as numbered steps and a closing report. The step and
 * report callbacks share one state, which lives as long as either of them: a step appends its
 * session's result once evaluated, and the report covers whatever has been collected by then.
 */
#include "llm/AttributionEvalRun.h"

#include <memory>

namespace llm {
namespace {

struct EvalRunState {
    SpeakerAttributionEval eval;
    std::vector<sessions::Session> sessions;
    std::vector<SpeakerAttributionEval::SessionResult> results;
};

// A free coroutine, so that the state it needs lives in its own frame.
QCoro::Task<void> evaluateSession(std::shared_ptr<EvalRunState> state, int index) {
    // The index is not checked; it must lie from 0 to count - 1.
    state->results.push_back(co_await state->eval.evaluate(state->sessions[std::size_t(index)]));
}

}  // namespace

diagnostics::EvaluationRun attributionEvalRun(SpeakerAttributionEval eval, std::vector<sessions::Session> sessions) {
    auto state = std::make_shared<EvalRunState>(EvalRunState{std::move(eval), std::move(sessions), {}});
    diagnostics::EvaluationRun run;
    run.count = int(state->sessions.size());
    run.step = [state](int index) { return evaluateSession(state, index); };
    run.report = [state](core::Date now) { return SpeakerAttributionEval::report(state->results, now); };
    return run;
}

}  // namespace llm
