#pragma once
// The order, identities and time stamps of the lines of a transcript as shown:
// confirmed segments, then at most one live (unconfirmed) line per track.
#include "sessions/Session.h"

#include <QString>

#include <cstddef>
#include <map>
#include <set>
#include <variant>
#include <vector>

namespace sessions {

struct TranscriptLayout {
    TranscriptLayout() = delete;

    class Line {
    public:
        // The text a track's transcriber has heard but not yet confirmed.
        struct Hypothesis {
            Session::Track track = Session::Track::you;
            QString text;
            friend bool operator==(const Hypothesis&, const Hypothesis&) = default;
        };

        static Line confirmed(Session::Segment segment) { return Line(std::move(segment)); }
        static Line hypothesis(Session::Track track, QString text) { return Line(Hypothesis{track, std::move(text)}); }

        bool isConfirmed() const { return std::holds_alternative<Session::Segment>(payload_); }
        bool isHypothesis() const { return !isConfirmed(); }
        // The segment of a confirmed line, null for a live line.
        const Session::Segment* segment() const { return std::get_if<Session::Segment>(&payload_); }
        // The payload of a live line, null for a confirmed line.
        const Hypothesis* liveHypothesis() const { return std::get_if<Hypothesis>(&payload_); }

        Session::Track track() const;
        // The segment's text or the hypothesis text: what find searches.
        const QString& text() const;
        // Stable while the line exists: "c-" + the segment id, or "h-You" / "h-Them".
        QString id() const;

        friend bool operator==(const Line&, const Line&) = default;

    private:
        explicit Line(Session::Segment segment) : payload_(std::move(segment)) {}
        explicit Line(Hypothesis hypothesis) : payload_(std::move(hypothesis)) {}

        std::variant<Session::Segment, Hypothesis> payload_;
    };

    // Confirmed lines by start, then track (you first), then segment id; the live lines
    // last, the earlier-begun first. A hypothesis without a recorded start sorts one
    // second after the latest known start. Empty hypotheses make no line. The
    // segments are moved into the lines.
    static std::vector<Line> lines(std::vector<Session::Segment> segments,
                                   const std::map<Session::Track, QString>& hypotheses,
                                   const std::map<Session::Track, double>& hypothesisStarts);

    // Indices of the confirmed lines that show a time stamp: the first one, then each
    // one at least minGap seconds after the last stamped line. Live lines never do.
    static std::set<std::size_t> stampIndices(const std::vector<Line>& lines, double minGap);
    // The same after the lines from `from` on changed: the stamps before it are
    // kept, the others worked out again.
    static void restampFrom(const std::vector<Line>& lines, double minGap, std::size_t from,
                            std::set<std::size_t>& stamps);
};

}  // namespace sessions
