// Titles chosen by the application give way to the summary's first concrete heading.
#include "llm/LlmTestSupport.h"
#include "llm/SummaryTestSupport.h"
#include "llm/SummaryTitle.h"

#include <gtest/gtest.h>

using llm::SummaryTitle;
using namespace summarytest;

// The edited flag overrules the name: the same title counts as app-chosen with false and not with
// true.
TEST(SummaryTitle, EveryApplicationNameWithEverySuffixIsAppChosen) {
    const QStringList apps{"zoom",        "google chrome", "chrome", "slack",    "microsoft teams", "teams",
                           "google meet", "meet",          "webex",  "facetime", "discord"};
    // The empty suffix covers the bare application name.
    const QStringList suffixes{"", " meeting", " huddle", " call"};
    int combinations = 0;
    for (const QString& app : apps)
        for (const QString& suffix : suffixes) {
            // Counted so that a loop that skips entries cannot pass unnoticed: 11 names times 4
            // suffixes must give 44.
            ++combinations;
            EXPECT_TRUE(SummaryTitle::isAppChosen(app + suffix, false)) << (app + suffix).toStdString();
            EXPECT_FALSE(SummaryTitle::isAppChosen(app + suffix, true));
        }
    EXPECT_EQ(combinations, 44);
}

// The whole title has to match after trimming and ignoring case. A further word, a plural or a
// doubled inner blank makes it the user's own. An empty title counts as app-chosen, but not once
// the user has edited it.
TEST(SummaryTitle, AppChosenTitlesSpotChecks) {
    struct Case {
        QString title;
        bool edited;
        bool expected;
    };
    const Case cases[] = {
        {"Zoom Meeting", false, true},
        {"  slack huddle \n", false, true},
        {"FaceTime call", false, true},
        {"Google Meet Huddle", false, true},
        {"Voice call", false, true},
        {"NEW NOTE", false, true},
        {"untitled", false, true},
        {"In person", false, true},
        {"", false, true},
        {" \t ", false, true},
        {"Zoom meeting with the design team", false, false},
        {"Meet sync", false, false},
        {"zoom  meeting", false, false},
        {"zoom meetings", false, false},
        {"Q3 hiring plan", false, false},
        {"Voice call", true, false},
        {"", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SummaryTitle::isAppChosen(c.title, c.edited), c.expected) << c.title.toStdString() << c.edited;
}

// The first heading of three or more hashes that has any text decides. If it is generic, the
// search stops with no title instead of trying the next one; only empty headings are passed over.
TEST(SummaryTitle, DeriveTakesTheFirstConcreteHeading) {
    // Sixty is the longest heading kept without an ellipsis. A longer one keeps 60 characters and
    // gains U+2026, so a title can reach 61. Blanks at the cut go first: 58 w's and two blanks
    // fill the 60, and the result is 58 w's plus the ellipsis.
    const QString sixty = QString(60, u'h');
    struct Case {
        const char* name;
        QString summary;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"first level-three heading", "Intro\n### Pricing discussion\n- a\n### Other",
         QStringLiteral("Pricing discussion")},
        {"one or two hashes do not count", "# Big\n## Middle\n###  Q3 hiring plan  ", QStringLiteral("Q3 hiring plan")},
        {"four hashes count", "#### Deep topic\n### Later", QStringLiteral("Deep topic")},
        {"generic first heading ends the search", "### Summary\n### Q3 hiring plan", std::nullopt},
        {"generic in any case", "### ACTION ITEMS", std::nullopt},
        {"meeting summary", "### Meeting Summary\n- brief", std::nullopt},
        {"an empty heading is skipped", "###\n####   \n  ### Q3 hiring plan", QStringLiteral("Q3 hiring plan")},
        {"no heading", "- just bullets\nText", std::nullopt},
        {"no space needed after the hashes", "###Roadmap", QStringLiteral("Roadmap")},
        {"exactly 60 characters", QStringLiteral("### ") + sixty, sixty},
        {"61 characters", QStringLiteral("### ") + sixty + QStringLiteral("x"), sixty + QChar(0x2026)},
        {"a cut that ends in blanks", QStringLiteral("### ") + QString(58, u'w') + QStringLiteral("  tail"),
         QString(58, u'w') + QChar(0x2026)},
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryTitle::derive(c.summary), c.expected) << c.name;

    // Characters, not code units: sixty flags stay whole.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // Sixty flags take 240 units yet are within the limit; the 61st is what brings the ellipsis.
    EXPECT_EQ(SummaryTitle::derive(QStringLiteral("### ") + flag.repeated(60)), flag.repeated(60));
    EXPECT_EQ(SummaryTitle::derive(QStringLiteral("### ") + flag.repeated(61)), flag.repeated(60) + QChar(0x2026));
}

// The first session is the one that gets a title. The calendar and edited copies each change one
// field of it, so that field alone must be what blocks the new title.
TEST(SummaryTitle, NewTitleOnlyReplacesAppChosenTitlesOutsideTheCalendar) {
    const QString summary = QStringLiteral("### Q3 hiring plan\n- two roles");
    Session voice = session(QStringLiteral("Voice call"));
    EXPECT_EQ(SummaryTitle::newTitle(voice, summary), QStringLiteral("Q3 hiring plan"));

    Session calendar = voice;
    calendar.calendarEventID = QStringLiteral("evt-1");
    EXPECT_EQ(SummaryTitle::newTitle(calendar, summary), std::nullopt);

    Session edited = voice;
    edited.titleEdited = true;
    EXPECT_EQ(SummaryTitle::newTitle(edited, summary), std::nullopt);

    Session own = session(QStringLiteral("Budget review"));
    EXPECT_EQ(SummaryTitle::newTitle(own, summary), std::nullopt);

    // Already that title, up to letter case and surrounding blanks.
    Session same = session(QStringLiteral("  zoom "));
    // "zoom" is app-chosen and the heading is usable, so only the comparison with the current
    // title prevents a pointless rename.
    EXPECT_EQ(SummaryTitle::newTitle(same, QStringLiteral("### ZOOM")), std::nullopt);
    // "Overview" is generic and ends the search, so the later heading is not used.
    EXPECT_EQ(SummaryTitle::newTitle(voice, QStringLiteral("### Overview\n### Q3")), std::nullopt);
}

// Runs the rules of newTitle over a whole list and expects input order, not date order.
TEST(SummaryTitle, RetitleCandidatesListSessionsInOrder) {
    auto with = [](QString id, QString title, std::optional<QString> summary) {
        Session s = session(std::move(title));
        s.id = std::move(id);
        s.summary = std::move(summary);
        return s;
    };
    // Sessions 2 and 3 have no summary text, 4 and 5 have titles no application chose, and 6
    // starts with a generic heading. Sessions 8 and 9 would qualify but for the fields set below.
    std::vector<Session> sessions{
        with("1", "Zoom meeting", QStringLiteral("\n### Launch date\n- Friday")),
        with("2", "Voice call", std::nullopt),
        with("3", "Voice call", QStringLiteral("  \n ")),
        with("4", "Design sync", QStringLiteral("### Launch date")),
        with("5", " launch DATE ", QStringLiteral("### Launch date")),
        with("6", "New note", QStringLiteral("### Summary\n### Launch")),
        with("7", "", QStringLiteral("Preamble\n### Vendor shortlist")),
        with("8", "Voice call", QStringLiteral("### Calendar only")),
        with("9", "Voice call", QStringLiteral("### Edited")),
    };
    // Indexes count from zero, so these two lines change the sessions with ids 8 and 9.
    sessions[7].calendarEventID = QStringLiteral("evt");
    sessions[8].titleEdited = true;
    // A candidate holds id, current title and new title. Session 7 shows that an empty title can
    // be replaced and that a preamble before the heading does no harm.
    EXPECT_EQ(
        SummaryTitle::retitleCandidates(sessions),
        (std::vector<SummaryTitle::Candidate>{{"1", "Zoom meeting", "Launch date"}, {"7", "", "Vendor shortlist"}}));
}
