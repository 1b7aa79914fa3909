/*
 * Generates meetings with invented text for benchmarks to store, load or search. meeting lays out
 * the fixed frame of dates, speakers and timings from the index, and sentence fills the texts from
 * a small word list. The caller owns the generator and each call moves it on, so a meeting's text
 * depends on everything drawn before it: the same library needs the same seed and the same order
 * of calls.
 */
#pragma once
// The benchmarks' library of one-hour meetings: the same words, lengths and
// speakers for a given index and random sequence, whichever benchmark makes it.
#include "sessions/Session.h"

#include <QString>

#include <iterator>
#include <random>

namespace benchcorpus {

using sessions::Session;

inline const char* const kWords[] = {
    "the",    "we",       "should",      "probably", "look",     "at",       "numbers",    "before",    "next",
    "week",   "and",      "then",        "decide",   "whether",  "to",       "ship",       "it",        "yeah",
    "I",      "think",    "that",        "makes",    "sense",    "customer", "feedback",   "was",       "pretty",
    "clear",  "about",    "onboarding",  "flow",     "so",       "let's",    "prioritise", "migration", "release",
    "team",   "Q3",       "planning",    "budget",   "design",   "review",   "café",       "José",      "naïve",
    "résumé", "deadline", "engineering", "sales",    "pipeline", "follow",   "up",         "with",      "them",
};

// Stops at the first word that reaches targetChars, so the result, with its full stop, is 1 to 12
// characters longer: 86 to 97 for a target of 85. The target must be at least 1, because s[0]
// needs a word to be there.
inline QString sentence(std::mt19937& rng, int targetChars) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    QString s;
    while (s.size() < targetChars) {
        if (!s.isEmpty()) s += QLatin1Char(' ');
        s += QString::fromUtf8(kWords[pick(rng)]);
    }
    s[0] = s[0].toUpper();
    s += QLatin1Char('.');
    return s;
}

// One hour: a line every 5 s of about 85 characters, so about 61,000 characters.
inline Session meeting(int index, std::mt19937& rng) {
    Session s = Session::makeNew(core::Date(700000000.0 + index * 86400.0), QStringLiteral("device"));
    s.title = QStringLiteral("Weekly sync %1").arg(index);
    s.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("bo@example.com")};
    s.notes = sentence(rng, 1000);
    s.summary = sentence(rng, 2000);
    const QString speakers[] = {QStringLiteral("You"), QStringLiteral("Speaker 1"), QStringLiteral("Priya"),
                                QStringLiteral("Speaker 3")};
    for (int i = 0; i < 720; ++i) {
        Session::Segment seg;
        seg.track = i % 3 == 0 ? Session::Track::you : Session::Track::them;
        seg.speaker = speakers[(i / 4) % 4];
        seg.text = sentence(rng, 85);
        // The last line, 719, runs from 3,595,000 to 3,599,500 ms, just inside the hour.
        seg.startMs = i * 5000;
        seg.endMs = seg.startMs + 4500;
        s.segments.push_back(std::move(seg));
    }
    return s;
}

}  // namespace benchcorpus
