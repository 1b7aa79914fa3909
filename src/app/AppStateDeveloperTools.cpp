// What the developer window's tools run: the chat evaluation over a fresh
// pipeline, and the speech model warmed at once.
#include "app/AppState.h"
#include "chat/ChatConversation.h"
#include "chat/ChatEval.h"
#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "transcription/ModelWarmKeeper.h"
#include "transcription/OnDeviceSpeechModel.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace app {

diagnostics::EvaluationSource AppState::chatEvalSource() {
    // The conversation's own pipeline maker, so the evaluation asks what the chat screen asks.
    const chat::ChatConversation::MakeChat makeChat = chat().makeChat();
    if (!makeChat || !makeChat()) return {};
    return [makeChat]() -> std::optional<diagnostics::EvaluationRun> {
        std::optional<chat::TranscriptChat> pipeline = makeChat();
        if (!pipeline) return std::nullopt;
        return chat::chatEvalRun(std::move(*pipeline));
    };
}

QCoro::Task<QString> AppState::warmSpeechModelNow() {
    // Not coordinated with the hourly warm-up: the model's own lock orders them.
    std::shared_ptr<transcription::OnDeviceSpeechModel> model =
        std::dynamic_pointer_cast<transcription::OnDeviceSpeechModel>(speechModel_);
    if (!model) co_return QStringLiteral("Warm failed: no on-device speech model");
    QFuture<QString> warming = core::onThreadPool([model] {
        const transcription::OnDeviceSpeechModel::WarmOutcome outcome = model->warmNow();
        if (outcome.failure) return QStringLiteral("Warm failed: ") + *outcome.failure;
        const QString summary = transcription::ModelWarmKeeper::summary(outcome.run);
        core::Log::warmup().emit(QStringLiteral("warmNow: ") + summary);
        return summary;
    });
    co_return co_await warming;
}

}  // namespace app
