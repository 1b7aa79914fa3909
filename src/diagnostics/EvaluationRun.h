#pragma once
// One run of a developer evaluation that the app hands the log window: steps
// awaited strictly one after another, then the report of what they found.
#include "core/Date.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace diagnostics {

struct EvaluationRun {
    int count = 0;
    std::function<QCoro::Task<void>(int index)> step;  // index from 0; never throws
    std::function<QString(core::Date now)> report;
};

// Makes a run, or nothing when the evaluation is unavailable.
using EvaluationSource = std::function<std::optional<EvaluationRun>()>;

}  // namespace diagnostics
