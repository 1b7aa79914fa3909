#pragma once
// Recognises microphone lines that only repeat what the far end played through
// the loudspeakers, by comparing words and times, and removes them.
#include "sessions/Session.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace sessions {

struct EchoFilter {
    EchoFilter() = delete;

    // Live unconfirmed text, at most one per track.
    using Hypotheses = std::map<Session::Track, QString>;

    // Lower-cased, cut at everything that is not a letter, mark or number,
    // the pieces joined with one space: "Don't, 12:30!" -> "don t 12 30".
    // The rules compare the words of this form in composed (NFC) form, so
    // differently encoded accents are the same word.
    static QString normalize(const QString& text);

    // The segments without the `you` lines that echo words played on the
    // `them` track at the same time; order and fields of the rest unchanged.
    static std::vector<Session::Segment> withoutEchoes(const std::vector<Session::Segment>& segments);
    static std::vector<Session::Segment> withoutEchoes(const Session::Transcript& segments);

    // One pass's verdicts, kept so that the pass over the next version of the
    // list judges again only what the change can reach: the lines from the
    // first that differs on, and the `you` lines a changed far-end line reaches.
    struct Judged {
        std::vector<Session::Segment> segments;  // what was judged
        std::vector<char> echo;                  // by line: a `you` line that echoes
    };
    // The verdicts over `segments`, the same as a whole pass gives; `previous`,
    // when given, is the pass over an earlier version of the list.
    static Judged judge(std::vector<Session::Segment> segments, const Judged* previous = nullptr);
    // The judged segments without the echoes, as `withoutEchoes` gives them.
    static std::vector<Session::Segment> kept(const Judged& judged);

    // Whether a far-end line over these times has words where the `you` line is
    // compared: only such a line, added, changed or removed, can change whether
    // the `you` line is an echo.
    static bool farEndReaches(const Session::Segment& mic, std::int64_t farStartMs, std::int64_t farEndMs);

    // Withdraws the `you` hypothesis when it repeats what the far end is
    // saying or has just said.
    static Hypotheses withoutEchoedHypothesis(const Hypotheses& hypotheses,
                                              const std::vector<Session::Segment>& recentThem);

    // Withdraws each hypothesis whose words its own track has already confirmed.
    static Hypotheses withoutSettledHypotheses(const Hypotheses& hypotheses,
                                               const std::vector<Session::Segment>& confirmed);
};

}  // namespace sessions
