// What the developer window's tools run: the speech model warmed at once.
#include "app/AppState.h"
#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "transcription/ModelWarmKeeper.h"
#include "transcription/OnDeviceSpeechModel.h"

#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace app {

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
