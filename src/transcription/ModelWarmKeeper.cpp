/*
 * Clears the settings a warm-up agent would have left, logs the state of warming at start-up and
 * words a warm-up run as one line. Start-up takes the latest run from the history and passes it to
 * the same summary that other callers can use. Both start-up calls depend on the application flag;
 * the static helpers work without it.
 */
#include "transcription/ModelWarmKeeper.h"

#include "core/Log.h"

#include <QStringList>

#include <algorithm>

namespace transcription {
namespace {

QString skipText(const WarmUpRun::Model& m) {
    using R = WarmUpRun::SkipReason;
    switch (m.skipReason) {
    case R::transcriptionRunning: return QStringLiteral("transcription was running");
    case R::onBattery: return QStringLiteral("on battery");
    case R::modelNotFound: return QStringLiteral("model not found");
    case R::unrecognizedLayout: return QStringLiteral("unrecognized model layout");
    case R::cancelled: return QStringLiteral("cancelled");
    case R::other: return m.otherReason;
    }
    // Reached for a value that no case names; without it the function would end without returning
    // a string.
    return m.otherReason;
}

}  // namespace

ModelWarmKeeper::ModelWarmKeeper(core::Settings& defaults, bool applicationInstance)
    : defaults_(defaults),
      applicationInstance_(applicationInstance) {}

const QStringList& ModelWarmKeeper::agentSettingKeys() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList keys{QStringLiteral("modelWarmAgentOptOut"), QStringLiteral("modelWarmAgentEnabled"),
                                  QStringLiteral("modelWarmAgentRegistration")};
    return keys;
}

void ModelWarmKeeper::retireAgentIfPresent() {
    if (!applicationInstance_) return;
    // No agent can be registered here, so there is nothing to switch off.
    for (const QString& key : agentSettingKeys())
        if (defaults_.contains(key)) defaults_.remove(key);
}

void ModelWarmKeeper::start() {
    if (!applicationInstance_) return;
    // The in-app re-warm is the orchestration's hourly prewarm; it is always there.
    const std::optional<WarmUpRun> last = lastRun();
    core::Log::warmup().emit(QStringLiteral("in-app re-warm registered=true") +
                             (last ? QStringLiteral(" last: ") + summary(*last) : QStringLiteral(" (no runs yet)")));
}

std::optional<WarmUpRun> ModelWarmKeeper::lastRun(const WarmUpHistory& history) {
    const std::vector<WarmUpRun> runs = history.runs();
    if (runs.empty()) return std::nullopt;
    auto best = runs.begin();
    // Compares finishing times rather than relying on the history's order. With equal times the
    // earlier entry stays, as the test is strict.
    for (auto it = runs.begin(); it != runs.end(); ++it)
        if (it->finishedAt > best->finishedAt) best = it;
    return *best;
}

QString ModelWarmKeeper::summary(const WarmUpRun& run) {
    // A clock set back during the run could put the finish before the start; that shows as 0.0 s,
    // not as a negative time.
    const double seconds = std::max(0.0, run.finishedAt.secondsSince(run.startedAt));
    const QString duration = QString::asprintf("%.1f s", seconds);
    if (run.models.empty()) return QStringLiteral("Nothing to warm yet");

    using O = WarmUpRun::Outcome;
    QStringList failed;
    int warmed = 0;
    bool compiled = false;
    const WarmUpRun::Model* firstSkipped = nullptr;
    for (const auto& m : run.models) {
        // Every outcome other than failed and warmed counts as skipped, and only the first such
        // model is remembered for its reason.
        if (m.outcome == O::failed)
            failed << m.name;
        else if (m.outcome == O::warmed) {
            ++warmed;
            compiled = compiled || m.compiled;
        } else if (!firstSkipped) {
            firstSkipped = &m;
        }
    }
    // Any failure outranks warmed and skipped models. Both arguments go in with one call, so a
    // model name containing "%2" is not taken for a place marker.
    if (!failed.isEmpty()) return QStringLiteral("Failed for %1 (%2)").arg(failed.join(QStringLiteral(", ")), duration);
    if (warmed == 0 && firstSkipped) return QStringLiteral("Skipped: ") + skipText(*firstSkipped);
    // At least one model was warmed here, since the other cases have returned. Two warmed in 3.24
    // s, one of them compiled, give "Compiled 2 models in 3.2 s".
    return QStringLiteral("%1%2 model%3 in %4")
        .arg(compiled ? QStringLiteral("Compiled ") : QStringLiteral("Warm, checked "))
        .arg(warmed)
        .arg(warmed == 1 ? QString() : QStringLiteral("s"))
        .arg(duration);
}

}  // namespace transcription
