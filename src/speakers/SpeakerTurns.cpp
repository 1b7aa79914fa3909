/*
 * Turns one label per frame into named lines with start and length in seconds. Pauses are bridged
 * in place first, so the run search that follows sees the joined turns, and its length test
 * applies to them and not to the pieces. Letters are given out last, to the runs that survived.
 */
#include "speakers/SpeakerTurns.h"

#include <algorithm>
#include <map>

namespace speakers {

QString SpeakerTurns::letters(int index) {
    QString name;
    // Counts in letters without a zero digit, hence the minus one: 25 gives Z, and 26 gives A,
    // then 26 / 26 - 1 = 0 gives another A, so AA.
    for (int i = index; i >= 0; i = i / 26 - 1) name.prepend(QChar(u'A' + i % 26));
    return name;
}

DiarizationResult SpeakerTurns::turns(std::vector<int> labels, const Settings& settings) {
    const std::size_t n = labels.size();
    // Bridge pauses within one speaker.
    std::size_t i = 0;
    while (i < n) {
        if (labels[i] == kNoSpeech) {
            ++i;
            continue;
        }
        const int speaker = labels[i];
        while (i < n && labels[i] == speaker) ++i;
        std::size_t j = i;
        while (j < n && labels[j] == kNoSpeech) ++j;
        // The index still stands at the start of the pause, so after filling, the next pass runs
        // on through the same speaker and can bridge further pauses. A pause at the end, or one
        // before another speaker, stays.
        if (j > i && j < n && labels[j] == speaker && j - i <= settings.bridgeFrames)
            std::fill(labels.begin() + static_cast<std::ptrdiff_t>(i), labels.begin() + static_cast<std::ptrdiff_t>(j),
                      speaker);
    }

    struct Run {
        std::size_t first = 0, end = 0;
        int cluster = 0;
    };
    std::vector<Run> runs;
    for (i = 0; i < n;) {
        const int speaker = labels[i];
        std::size_t j = i;
        while (j < n && labels[j] == speaker) ++j;
        // With the default, 25 frames are kept and 24 dropped.
        if (speaker != kNoSpeech && j - i >= settings.shortestFrames) runs.push_back(Run{i, j, speaker});
        i = j;
    }

    DiarizationResult result;
    std::map<int, int> letterOf;  // cluster -> letter index, by first appearance
    const auto seconds = [&](std::size_t frame) {
        return static_cast<float>(settings.firstFrameSeconds + static_cast<double>(frame) * settings.frameSeconds);
    };
    for (const Run& run : runs) {
        QString name = SpeakerTurns::unidentified();
        if (run.cluster >= 0) {
            // The size is read before the insertion, so the first cluster gets 0; a known cluster
            // keeps its letter.
            auto [it, added] = letterOf.emplace(run.cluster, static_cast<int>(letterOf.size()));
            name = letters(it->second);
        }
        // A run from frame 0 starts at exactly 0 and not at the first frame's offset, and its
        // length grows by that offset.
        const float start = run.first == 0 ? 0.0f : seconds(run.first);
        result.lines.push_back(RttmLine{start, seconds(run.end) - start, name});
    }
    result.speakerCount = static_cast<int>(letterOf.size());
    return result;
}

}  // namespace speakers
