#pragma once
// The transcript panel's display lines, worked out from the stored segments and
// the live hypotheses. No Widgets here: the confirmed part runs on a worker.
#include "sessions/EchoFilter.h"
#include "sessions/Session.h"
#include "sessions/TranscriptLayout.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ui::sessiondetail {

struct TranscriptLines {
    TranscriptLines() = delete;

    using Line = sessions::TranscriptLayout::Line;
    using Hypotheses = std::map<sessions::Session::Track, QString>;
    using Starts = std::map<sessions::Session::Track, double>;

    // Lines per track the hypothesis filters are given (they read the last three).
    static constexpr std::size_t kRecentPerTrack = 8;

    // What the expensive part gives: the confirmed lines in order; of the
    // segments as shown (tracks from their labels), the latest of each track,
    // which is all the hypothesis filters read; the latest line by start; and
    // the echo verdicts, which the next build takes over for the lines it shares.
    struct Confirmed {
        std::vector<Line> lines;
        std::vector<sessions::Session::Segment> recent;
        std::optional<sessions::Session::Segment> latest;
        std::shared_ptr<const sessions::EchoFilter::Judged> echoes;
    };

    // Sides from the labels, microphone echoes dropped, neighbours merged, in
    // order. `previous`, when given, is the build of an earlier version of the lines.
    static Confirmed confirmed(const std::vector<sessions::Session::Segment>& segments,
                               const std::optional<QString>& myHandle, const Confirmed* previous = nullptr);
    // The at most two live lines after the confirmed ones: echoes of the far
    // side and hypotheses their own track already confirmed are left out.
    static std::vector<Line> live(const Confirmed& confirmed, const Hypotheses& hypotheses, const Starts& starts);
    // Both, in display order.
    static std::vector<Line> build(const std::vector<sessions::Session::Segment>& segments,
                                   const std::optional<QString>& myHandle, const Hypotheses& hypotheses,
                                   const Starts& starts);
};

}  // namespace ui::sessiondetail
