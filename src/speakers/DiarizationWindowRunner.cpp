/*
 * Reads the length of a recording, then either hands over the whole file or walks its windows in
 * ascending order. Each window is read on a diarizer worker, diarized, moved onto the clock of the
 * file and stitched to the spans gathered so far. The order matters, because each stitch builds on
 * the numbering that earlier windows set.
 */
#include "speakers/DiarizationWindowRunner.h"

#include "capture/ThemAudioStore.h"
#include "core/Log.h"
#include "speakers/DiarizationWindow.h"
#include "speakers/DiarizerWorkers.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/SpeakerStitch.h"

#include <qcoro/qcorofuture.h>

namespace speakers {

QCoro::Task<PostHocDiarizer::Spans> DiarizationWindowRunner::diarizeRecording(QString path, PostHocDiarizer& diarizer) {
    const std::optional<double> seconds = capture::ThemAudioStore::seconds(path);
    if (!seconds) {
        // Reading the whole file instead would be unbounded.
        core::Log::diarize().emit(QStringLiteral("could not read the retained audio"));
        co_return std::nullopt;
    }
    const std::vector<double> starts = DiarizationWindow::starts(*seconds);
    if (starts.empty()) co_return std::nullopt;
    // A length that is not finite also gives one start, but fails the second test and so is read
    // as one bounded window. 2000 s gives the starts 0 and 800 and takes the loop.
    if (starts.size() == 1 && *seconds <= DiarizationWindow::kLengthSeconds)
        co_return co_await diarizer.diarizeFile(path);

    std::vector<Span> established;
    bool anySucceeded = false;
    for (const double start : starts) {
        PostHocDiarizer::Spans spans;
        // An empty list counts as a failure just like no result, and the second attempt reads the
        // audio again.
        for (int attempt = 0; attempt < 2 && !(spans && !spans->empty()); ++attempt) {
            // Named, not a temporary in the co_await: GCC 12 destroys lambda
            // temporaries of a suspended expression too early.
            QFuture<std::optional<QByteArray>> reading = onDiarizerWorker([path, start] {
                return capture::ThemAudioStore::readWindow(path, start, DiarizationWindow::kLengthSeconds);
            });
            std::optional<QByteArray> pcm = co_await reading;
            spans.reset();
            if (pcm) spans = co_await diarizer.diarize(std::move(*pcm));
        }
        if (!spans || spans->empty()) {
            core::Log::diarize().error(
                QStringLiteral(
                    "window at %1s failed twice — continuing; speaker numbering may restart after this point")
                    .arg(static_cast<qint64>(start)));
            continue;
        }
        // Spans count from the start of their window, so the second window of a 2500 s recording
        // is shifted by 1,020,000 ms before stitching.
        const auto startMs = static_cast<std::int64_t>(start * 1000);
        established = SpeakerStitch::merged(established, PostHocAttribution::shifted(*spans, startMs), startMs);
        anySucceeded = true;
    }
    if (!anySucceeded) co_return std::nullopt;
    co_return established;
}

}  // namespace speakers
