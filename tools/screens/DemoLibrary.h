#pragma once
// The demo library the screenshots and the main window's benchmark draw: the
// same notes at the same fixed "now" on every run.
#include "core/Date.h"
#include "sessions/Session.h"

#include <vector>

namespace demo {

// Tuesday 10 March 2026, 10:30 UTC.
core::Date fixedNow();

// A dozen notes over today, yesterday, earlier days and one of last year; one
// incognito, one call placed in the app, one about the budget.
std::vector<sessions::Session> smallLibrary();
// The note being recorded at fixedNow().
sessions::Session liveNote();

// What the note page's pictures and benchmark open, besides smallLibrary():
// "Q3 planning" (notes with a mention of Priya, a summary, and
// kQ3BudgetLines lines that say "budget"), the two-hour meeting of 6,000
// lines with three speakers and word timings, an incognito note and a blank
// "New note".
inline constexpr int kQ3BudgetLines = 3;
sessions::Session q3Planning();
// A note whose own notes hold every look the notes editor has: headings,
// emphasis, a link, a person, lists, tasks, numbers, a quote, code, a table.
sessions::Session notesShowcase();
sessions::Session twoHourMeeting();
std::vector<sessions::Session> pageLibrary();
// Notes, summary and lines of the page benchmark's first paint: 5 KB of
// notes, 3 KB of summary, `lines` lines.
sessions::Session sizedNote(int lines);

// A generated summary in the shape of a note: headings, bullets two levels
// deep, numbered steps, emphasis, code and a link.
QString summaryText();

// `count` meetings, one every six hours back from fixedNow(), with notes, a
// summary and `lines` transcript lines each, one every 5 s (720 is an hour);
// the word "budget" is in every `budgetEvery`-th meeting's notes only (0: in none).
std::vector<sessions::Session> largeLibrary(int count, int lines, int budgetEvery);

}  // namespace demo
