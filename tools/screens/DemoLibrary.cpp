/*
 * Builds sample meeting notes in memory, with every time counted from one fixed instant and all
 * filler text drawn from generators with fixed seeds. demoNote() makes the single notes, which
 * callers then adjust, while largeLibrary() fills its sessions itself because it needs them in
 * bulk. The smaller libraries are sorted newest first before they are returned. Ids are derived
 * from note and line numbers, so two notes that end up in one library need different numbers.
 */
#include "DemoLibrary.h"

#include <QDateTime>
#include <QTimeZone>

#include <random>

namespace demo {

namespace {

using sessions::Session;

// Writes n in decimal, padded to twelve digits, as the last group of the UUID: 42 becomes
// ...-000000000042. n must not be negative, since a minus sign has no place in a UUID.
QUuid demoID(int n) { return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0'))); }

// The end is a flat 45 minutes after the start, whatever the lines add up to. liveNote() clears it
// and twoHourMeeting() replaces it.
Session demoNote(int n, const QString& title, double hoursAgo, const QString& notes,
                 std::optional<QString> summary = std::nullopt, QStringList lines = {}) {
    Session s;
    s.id = demoID(n).toString(QUuid::WithoutBraces).toUpper();
    s.title = title;
    s.createdAt = fixedNow().addingSeconds(-hoursAgo * 3600);
    s.editedAt = s.createdAt;
    s.endedAt = s.createdAt.addingSeconds(45 * 60);
    s.tracks = {Session::Track::you, Session::Track::them};
    s.notes = notes;
    s.summary = std::move(summary);
    s.editDeviceId = QStringLiteral("DEMO");
    // Start of the current line in milliseconds. It grows by 7000 a line, so it also serves as the
    // line counter below.
    std::int64_t at = 0;
    for (const QString& line : lines) {
        Session::Segment seg;
        // Each note has a block of 50 line ids: the third line of note 20 gets 1000 + 1000 + 2 =
        // 2002. A note with more than 50 lines would run into the block of the next number.
        // Starting at 1000 keeps line ids apart from the note ids, which stay below 100.
        seg.id = demoID(1000 + n * 50 + int(at / 7000));
        // The tracks alternate, starting with the other side: 0 is them, 7000 is you, 14000 is
        // them again.
        seg.track = at % 14000 == 0 ? Session::Track::them : Session::Track::you;
        seg.text = line;
        seg.startMs = at;
        seg.endMs = at + 6000;
        s.segments.push_back(seg);
        at += 7000;
    }
    return s;
}

// The word "budget" must stay out of this list, because largeLibrary() promises it only in the
// notes chosen by budgetEvery. The words are read as Latin-1, so keep them to plain letters.
const char* const kLargeWords[] = {
    "we",     "should",   "look",     "at",      "numbers", "before", "next",   "week",      "and",   "then",
    "decide", "whether",  "to",       "ship",    "it",      "I",      "think",  "that",      "makes", "sense",
    "clear",  "customer", "feedback", "release", "team",    "design", "review", "migration", "sales", "follow"};

// Adds whole words until the target is reached, then a full stop, so the result is always longer
// than asked: a target of 60 gives 61 to 70 characters, as the longest word has nine letters.
// targetChars must be at least 1, since the first letter is capitalised without a check for empty
// text.
QString largeSentence(std::mt19937& rng, int targetChars) {
    // The standard fixes the numbers mt19937 produces but not how this distribution maps them, so
    // one seed gives the same text only with the same standard library.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kLargeWords) - 1);
    QString s;
    while (s.size() < targetChars) {
        if (!s.isEmpty()) s += QLatin1Char(' ');
        s += QString::fromLatin1(kLargeWords[pick(rng)]);
    }
    s[0] = s[0].toUpper();
    return s + QLatin1Char('.');
}

}  // namespace

// Built in UTC, so the time zone of the machine does not shift it.
core::Date fixedNow() {
    return core::Date::fromUnix(
        double(QDateTime(QDate(2026, 3, 10), QTime(10, 30), QTimeZone::utc()).toSecsSinceEpoch()));
}

QString summaryText() {
    return QStringLiteral("# Q3 budget and hiring\n"
                          "The budget for Q3 stays **flat**; the savings from the *office move* pay for two hires.\n"
                          "## Decisions\n"
                          "- Open two engineering roles in **April**\n"
                          "  - one for the sync service, one for the desktop app\n"
                          "  - hiring plan in the [team wiki](https://wiki.example.com/hiring)\n"
                          "- Keep the `release-3.2` branch frozen until the audit is done\n"
                          "- ~~Travel budget cut~~ kept as it is\n"
                          "## Next steps\n"
                          "1. Priya drafts both job descriptions by Friday\n"
                          "2. Sam checks the numbers with finance\n"
                          "3. Review again on *March 24*\n");
}

// The hours place the notes on days counted from fixedNow(): 1.5 and 3 fall on 10 March in UTC, 22
// to 30 on 9 March, and 24 * 90 on 10 December of the year before. Changing them can move a note
// to another day.
std::vector<Session> smallLibrary() {
    std::vector<Session> notes;
    notes.push_back(demoNote(1, QStringLiteral("Design review: onboarding"), 1.5,
                             QStringLiteral("## Decisions\n- Keep the three-step flow\n- Drop the tour video"),
                             std::nullopt, {QStringLiteral("Let's start with the sign-in screen.")}));
    notes.push_back(demoNote(2, QStringLiteral("Q3 budget & hiring"), 3,
                             QStringLiteral("Budget for Q3 is flat; two hires in engineering."),
                             QStringLiteral("# Q3 budget\nFlat budget, two engineering hires.")));
    Session call = demoNote(3, QStringLiteral("Call with Priya"), 22, QString(), std::nullopt,
                            {QStringLiteral("Thanks for making the time today.")});
    call.sourceType = Session::SourceType::quillmereCall;
    notes.push_back(call);
    Session secret = demoNote(4, QStringLiteral("1:1 with Sam"), 26, QStringLiteral("Career conversation."));
    secret.incognito = true;
    notes.push_back(secret);
    notes.push_back(demoNote(5, QStringLiteral("Customer interview — Acme"), 30, QString(),
                             QStringLiteral("**Acme** wants offline mode before they roll out.")));
    notes.push_back(
        demoNote(6, QStringLiteral("Sprint planning"), 50, QStringLiteral("---\nCarry over the search work.")));
    notes.push_back(demoNote(7, QStringLiteral("Weekly sync"), 74, QString(), std::nullopt,
                             {QStringLiteral("Quick round of updates, then the release date.")}));
    notes.push_back(demoNote(8, QString(), 98, QStringLiteral("Untitled thoughts on the roadmap")));
    notes.push_back(demoNote(9, QStringLiteral("Release retro"), 122, QString()));
    notes.push_back(
        demoNote(10, QStringLiteral("Year-end review"), 24 * 90, QStringLiteral("Wins, misses and next year.")));
    // Newest first, as the store lists them.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Session& a, const Session& b) { return a.createdAt > b.createdAt; });
    return notes;
}

Session liveNote() {
    // 0.1 hours back is six minutes before fixedNow(), or 10:24 UTC.
    Session live = demoNote(99, QStringLiteral("New note"), 0.1, QString(), std::nullopt,
                            {QStringLiteral("Okay, we're recording — welcome everyone.")});
    // A note still being recorded has no end, so the one demoNote() filled in is taken out.
    live.endedAt.reset();
    return live;
}

// Three of the five lines, the first, third and fifth, say "budget". That count has to match
// kQ3BudgetLines, so change them together.
Session q3Planning() {
    Session s = demoNote(
        20, QStringLiteral("Q3 planning"), 0.9,
        QStringLiteral("## Agenda\n- Budget for Q3\n- Ask [[Priya Raman|person:email:priya@example.com]] "
                       "about the hiring plan\n- **Decide** on the office move\n"),
        summaryText(),
        {QStringLiteral("Let's go over the budget first."), QStringLiteral("Hiring is the big item."),
         QStringLiteral("The budget has room for two roles."), QStringLiteral("Priya will write the descriptions."),
         QStringLiteral("And the budget review is on the 24th.")});
    sessions::Participant priya;
    priya.name = QStringLiteral("Priya Raman");
    priya.email = QStringLiteral("priya@example.com");
    s.participants.push_back(priya);
    s.attendees = {QStringLiteral("priya@example.com"), QStringLiteral("sam@example.com")};
    return s;
}

// The three numbered steps are all written as "1." in the source, so any counting up has to come
// from whatever displays them.
Session notesShowcase() {
    return demoNote(
        25, QStringLiteral("Launch checklist"), 0.7,
        QStringLiteral(
            "# Launch checklist\n"
            "Notes from the *go/no-go* call with **Priya** and [[Priya Raman|person:email:priya@example.com]]; "
            "the plan is in the [release doc](example.com/release) and `v2.4` ships Thursday.\n"
            "\n"
            "## Open items\n"
            "- [ ] Send the summary to the team\n"
            "- [x] Book the room for the retro\n"
            "- Check the dashboards\n"
            "  - Errors below 0.1 %\n"
            "\n"
            "1. Freeze the branch\n"
            "1. Tag the release\n"
            "1. Announce it\n"
            "\n"
            "> Ship it when the numbers hold.\n"
            "\n"
            "```\n"
            "git tag -s v2.4\n"
            "git push --tags\n"
            "```\n"
            "\n"
            "| Owner | Task |\n"
            "| --- | --- |\n"
            "| Sam | Release notes |\n"
            "| Priya | Hiring post |\n"
            "\n"
            "---\n"
            "Next check-in on Friday.\n"));
}

// 6,000 lines at 1200 ms each fill exactly 7,200,000 ms, the two hours set as the end. The last
// line starts at 7,198,800 and stops 100 ms before that end.
Session twoHourMeeting() {
    Session s = demoNote(21, QStringLiteral("Architecture deep dive"), 5, QStringLiteral("Long one."));
    s.endedAt = s.createdAt.addingSeconds(2 * 3600);
    std::mt19937 rng(11);
    const QString speakers[] = {QStringLiteral("Speaker 1"), QStringLiteral("Speaker 2"), QStringLiteral("Speaker 3")};
    std::vector<Session::Segment> lines;
    lines.reserve(6000);
    for (int n = 0; n < 6000; ++n) {
        Session::Segment seg;
        seg.id = QUuid::fromRfc4122(QByteArray(12, char(n % 251)) + QByteArray::number(n).rightJustified(4, '0'));
        seg.track = n % 3 == 0 ? Session::Track::you : Session::Track::them;
        seg.speaker = speakers[n % 3];
        seg.startMs = std::int64_t(n) * 1200;
        seg.endMs = seg.startMs + 1100;
        seg.text = largeSentence(rng, 60);
        std::vector<Session::WordTiming> words;
        const QStringList parts = seg.text.split(QLatin1Char(' '));
        // Shares the line's 1100 ms evenly among its words, rounded down: 11 words get 100 ms
        // each, 12 get 91 and end 8 ms before the line does. The lower bound of 1 rules out a
        // division by zero.
        const std::int64_t step = 1100 / std::max<qsizetype>(parts.size(), 1);
        for (qsizetype i = 0; i < parts.size(); ++i)
            words.push_back({parts[i], seg.startMs + i * step, seg.startMs + (i + 1) * step});
        seg.words = std::move(words);
        lines.push_back(std::move(seg));
    }
    s.segments = std::move(lines);
    return s;
}

std::vector<Session> pageLibrary() {
    std::vector<Session> notes = smallLibrary();
    notes.push_back(q3Planning());
    notes.push_back(twoHourMeeting());
    Session secret = demoNote(22, QStringLiteral("Salary review"), 6, QStringLiteral("Kept here only."));
    secret.incognito = true;
    notes.push_back(secret);
    notes.push_back(demoNote(23, QStringLiteral("New note"), 0.5, QString()));
    // The added notes are newer than many already in the list, so the order has to be made again:
    // "New note" at 0.5 hours comes first, then "Q3 planning" at 0.9.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Session& a, const Session& b) { return a.createdAt > b.createdAt; });
    return notes;
}

// Notes and summary are drawn from the generator before the lines, so they stay the same for every
// value of lines. Both loops stop at the first bullet that reaches the limit, which leaves the
// text less than one bullet over it.
Session sizedNote(int lines) {
    std::mt19937 rng(5);
    Session s = demoNote(24, QStringLiteral("Sized"), 2, QString());
    while (s.notes.size() < 5000) s.notes += QStringLiteral("- ") + largeSentence(rng, 70) + QLatin1Char('\n');
    QString summary = QStringLiteral("# Summary\n");
    while (summary.size() < 3000) summary += QStringLiteral("- ") + largeSentence(rng, 70) + QLatin1Char('\n');
    s.summary = summary;
    std::vector<Session::Segment> segs;
    for (int n = 0; n < lines; ++n) {
        Session::Segment seg;
        // As in twoHourMeeting(), four digits complete the 16 bytes, so lines can go up to 10,000
        // before an id turns null.
        seg.id = QUuid::fromRfc4122(QByteArray(12, char(7)) + QByteArray::number(n).rightJustified(4, '0'));
        seg.track = n % 2 ? Session::Track::you : Session::Track::them;
        seg.text = largeSentence(rng, 80);
        seg.startMs = std::int64_t(n) * 5000;
        seg.endMs = seg.startMs + 4500;
        segs.push_back(std::move(seg));
    }
    s.segments = std::move(segs);
    return s;
}

std::vector<Session> largeLibrary(int count, int lines, int budgetEvery) {
    std::mt19937 rng(7);
    std::vector<Session> notes;
    notes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        Session s;
        s.id = demoID(100000 + i).toString(QUuid::WithoutBraces).toUpper();
        s.title = QStringLiteral("Weekly sync %1").arg(i);
        // The first meeting starts ten minutes before fixedNow() and each later one six hours
        // earlier, at 10:20, then 04:20. The list is thus newest first without a sort.
        s.createdAt = fixedNow().addingSeconds(-double(i) * 6 * 3600 - 600);
        s.editedAt = s.createdAt;
        s.endedAt = s.createdAt.addingSeconds(3600);
        s.tracks = {Session::Track::you, Session::Track::them};
        s.editDeviceId = QStringLiteral("DEMO");
        s.notes = largeSentence(rng, 400);
        // With budgetEvery 4 this marks meetings 0, 4, 8 and so on. The test for > 0 comes first
        // because the remainder by zero is undefined. Nothing is drawn from the generator here, so
        // the other text does not change with budgetEvery.
        if (budgetEvery > 0 && i % budgetEvery == 0) s.notes += QStringLiteral(" Budget review.");
        s.summary = largeSentence(rng, 800);
        {
            s.segments.reserve(std::size_t(lines));
            for (int n = 0; n < lines; ++n) {
                Session::Segment seg;
                seg.id = QUuid::fromRfc4122(QByteArray(16, char(n)));
                seg.track = n % 3 == 0 ? Session::Track::you : Session::Track::them;
                seg.text = largeSentence(rng, 85);
                // With 720 lines the last one starts at 3,595,000 ms and ends at 3,599,500, just
                // inside the hour set as the meeting's length.
                seg.startMs = n * 5000;
                seg.endMs = seg.startMs + 4500;
                s.segments.push_back(std::move(seg));
            }
        }
        notes.push_back(std::move(s));
    }
    return notes;
}

}  // namespace demo
