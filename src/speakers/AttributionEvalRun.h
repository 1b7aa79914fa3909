#pragma once
// The developer window's run of the speaker-attribution evaluation: one step
// per session, then the report of every result.
#include "diagnostics/EvaluationRun.h"
#include "sessions/Session.h"
#include "speakers/SpeakerAttributionEval.h"

#include <vector>

namespace speakers {

diagnostics::EvaluationRun attributionEvalRun(SpeakerAttributionEval eval, std::vector<sessions::Session> sessions);

}  // namespace speakers
