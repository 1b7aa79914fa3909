#pragma once
// The developer window's run of the speaker-attribution evaluation: one step
// per session, then the report of every result.
#include "diagnostics/EvaluationRun.h"
#include "llm/SpeakerAttributionEval.h"
#include "sessions/Session.h"

#include <vector>

namespace llm {

diagnostics::EvaluationRun attributionEvalRun(SpeakerAttributionEval eval, std::vector<sessions::Session> sessions);

}  // namespace llm
