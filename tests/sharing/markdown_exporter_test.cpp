/*
 * Pins down the Markdown text and the file name that a session is exported under. The tests start
 * from a fresh meeting(), change only the fields a case is about, and compare the result with
 * literal text or, for long titles, with size limits. Most go through berlin(), whose zone is
 * fixed, so the dates don't depend on the machine; the last test swaps the process defaults to
 * cover the exporter that takes the system's zone. Tables of cases run in loops, with SCOPED_TRACE
 * naming the one that failed.
 */
#include "SharingTestSupport.h"
#include "llm/SummaryTestSupport.h"
#include "sharing/MarkdownExporter.h"

#include <gtest/gtest.h>

#include <functional>

using sessions::Session;
using sharing::MarkdownExporter;
using summarytest::them;
using summarytest::you;

namespace {

// The baseline has a length of 32 min and two attendees but no summary, notes or segments, so the
// tests for those parts add their own.
Session meeting() {
    Session s;
    s.id = QStringLiteral("6F1C2A9E-0000-4000-8000-000000000002");
    s.title = QStringLiteral("Q3 Planning: Budget & Hiring");
    s.createdAt = sharingtest::kMarch4;
    s.endedAt = sharingtest::kMarch4.addingSeconds(32 * 60);
    s.attendees = {QStringLiteral("Ana Ruiz"), QStringLiteral("Ben Cole")};
    return s;
}

// Built on first use and then shared; it is const, so no test can change it for another.
const MarkdownExporter& berlin() {
    static const MarkdownExporter exporter(QString::fromLatin1(sharingtest::kBerlin));
    return exporter;
}

}  // namespace

TEST(MarkdownExporter, MetadataLine) {
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        QString line;
    };
    // The length is rounded to whole minutes with a floor of one: 89 s gives 1 and 90 s gives 2,
    // while 29 s, which would round to 0, and a negative length still give 1. A part without a
    // value goes together with its separator.
    const Case cases[] = {
        {"length and attendees", [](Session&) {}, QStringLiteral("Mar 4, 2026 · 32 min · Ana Ruiz, Ben Cole")},
        {"still recording", [](Session& s) { s.endedAt.reset(); }, QStringLiteral("Mar 4, 2026 · Ana Ruiz, Ben Cole")},
        {"no attendees", [](Session& s) { s.attendees.clear(); }, QStringLiteral("Mar 4, 2026 · 32 min")},
        {"29 s", [](Session& s) { s.endedAt = s.createdAt.addingSeconds(29); },
         QStringLiteral("Mar 4, 2026 · 1 min · Ana Ruiz, Ben Cole")},
        {"30 s", [](Session& s) { s.endedAt = s.createdAt.addingSeconds(30); },
         QStringLiteral("Mar 4, 2026 · 1 min · Ana Ruiz, Ben Cole")},
        {"89 s", [](Session& s) { s.endedAt = s.createdAt.addingSeconds(89); },
         QStringLiteral("Mar 4, 2026 · 1 min · Ana Ruiz, Ben Cole")},
        {"90 s", [](Session& s) { s.endedAt = s.createdAt.addingSeconds(90); },
         QStringLiteral("Mar 4, 2026 · 2 min · Ana Ruiz, Ben Cole")},
        {"ended before it started", [](Session& s) { s.endedAt = s.createdAt.addingSeconds(-600); },
         QStringLiteral("Mar 4, 2026 · 1 min · Ana Ruiz, Ben Cole")},
        {"late evening in Berlin is the next day's date elsewhere",
         [](Session& s) {
             // Berlin is one hour ahead of UTC in winter, so this is 23:30 on 31 December there.
             s.createdAt = *core::Date::parseIso8601(QStringLiteral("2026-12-31T22:30:00Z"));
             s.endedAt.reset();
             s.attendees.clear();
         },
         QStringLiteral("Dec 31, 2026")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = meeting();
        c.change(s);
        EXPECT_EQ(berlin().metadataLine(s), c.line);
    }
    Session s = meeting();
    // An hour later it is 00:30 on 1 January in Berlin while UTC still has 31 December, so day,
    // month and year must all come from the exporter's zone.
    s.createdAt = *core::Date::parseIso8601(QStringLiteral("2026-12-31T23:30:00Z"));
    EXPECT_TRUE(berlin().metadataLine(s).startsWith(u"Jan 1, 2027"));
}

TEST(MarkdownExporter, Document) {
    const QString head =
        QStringLiteral("# Q3 Planning: Budget & Hiring\n\n*Mar 4, 2026 · 32 min · Ana Ruiz, Ben Cole*");
    struct Case {
        const char* name;
        std::optional<QString> summary;
        QString notes;
        QString body;  // after the two head lines
    };
    // Summary and notes are trimmed before they are compared or written. The "My notes" heading
    // appears only when both have text and differ; notes that stand alone follow the head without
    // it.
    const Case cases[] = {
        {"summary and different notes", QStringLiteral("\n### Budget\n- Approved\n"), QStringLiteral("  mine \n"),
         QStringLiteral("\n\n### Budget\n- Approved\n\n## My notes\n\nmine")},
        {"equal after trimming", QStringLiteral("same text"), QStringLiteral(" same text\n"),
         QStringLiteral("\n\nsame text")},
        {"a blank summary: the notes alone", QStringLiteral(" \n "), QStringLiteral("mine"),
         QStringLiteral("\n\nmine")},
        {"a summary and blank notes", QStringLiteral("sum"), QStringLiteral("\t"), QStringLiteral("\n\nsum")},
        {"neither", std::nullopt, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = meeting();
        s.summary = c.summary;
        s.notes = c.notes;
        // The transcript is asked for here, but the session has no segments, so these cases also
        // show that no empty section is added.
        EXPECT_EQ(berlin().document(s, true), head + c.body);
    }

    // An empty title leaves the heading line as a bare "# ", so the metadata stays in the third
    // line.
    Session untitled = meeting();
    untitled.title.clear();
    EXPECT_TRUE(berlin().document(untitled, false).startsWith(u"# \n\n*Mar 4, 2026"));
}

TEST(MarkdownExporter, Transcript) {
    Session s = meeting();
    s.summary = QStringLiteral("sum");
    // 65,000 ms is 1 min 5 s, written [1:05]; 3,700,000 ms is 1 h 1 min 40 s, written [1:01:40].
    // The hours show only when there are some, and minutes are padded to two digits after them.
    s.segments = {them(QStringLiteral("We ship on Friday."), 65000, 67000, QStringLiteral("Ana Ruiz")),
                  you(QStringLiteral("Agreed."), 3'700'000, 3'701'000)};
    const QString base =
        QStringLiteral("# Q3 Planning: Budget & Hiring\n\n*Mar 4, 2026 · 32 min · Ana Ruiz, Ben Cole*\n\nsum");
    EXPECT_EQ(berlin().document(s, true),
              base +
                  QStringLiteral("\n\n## Transcript\n\n[1:05] Ana Ruiz: We ship on Friday.\n[1:01:40] You: Agreed."));
    EXPECT_EQ(berlin().document(s, false), base);

    // The microphone's echo of the far end is left out.
    s.segments = summarytest::echoOnlyMicrophone();
    EXPECT_EQ(berlin().document(s, true),
              base + QStringLiteral("\n\n## Transcript\n\n[0:00] Them: We should move the launch to next Tuesday"));

    s.segments.clear();
    EXPECT_EQ(berlin().document(s, true), base);
}

TEST(MarkdownExporter, SuggestedFileName) {
    const QString cafeNfd = QStringLiteral("Cafe\u0301 chat");
    const QString cafeNfc = QStringLiteral("Caf\u00E9 chat");
    struct Case {
        const char* name;
        QString title;
        QString fileName;
    };
    // Letters and digits of other scripts are kept and lowercased, and a run of anything else
    // becomes one hyphen, with none at either end. Both spellings of the accent must give the
    // composed form, so equal-looking titles get equal names. A title with nothing left falls back
    // to "meeting".
    const Case cases[] = {
        {"punctuation and spaces", QStringLiteral("Q3 Planning: Budget & Hiring"),
         QStringLiteral("q3-planning-budget-hiring-2026-03-04.md")},
        {"decomposed accent", cafeNfd, QStringLiteral("caf\u00E9-chat-2026-03-04.md")},
        {"composed accent", cafeNfc, QStringLiteral("caf\u00E9-chat-2026-03-04.md")},
        {"emoji", QStringLiteral("\U0001F680 Launch \U0001F468\u200D\U0001F469\u200D\U0001F467 day \U0001F389"),
         QStringLiteral("launch-day-2026-03-04.md")},
        {"other scripts and digits", QStringLiteral("Встреча №٣ 東京"), QStringLiteral("встреча-٣-東京-2026-03-04.md")},
        {"runs of dashes and blanks", QStringLiteral("--  a -- b  --"), QStringLiteral("a-b-2026-03-04.md")},
        {"only punctuation", QStringLiteral("?!... --"), QStringLiteral("meeting-2026-03-04.md")},
        {"empty", QString(), QStringLiteral("meeting-2026-03-04.md")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = meeting();
        s.title = c.title;
        EXPECT_EQ(berlin().suggestedFileName(s), c.fileName);
    }
}

TEST(MarkdownExporter, LongTitlesGiveNamesTheFileSystemTakes) {
    struct Case {
        const char* name;
        QString title;
    };
    // The limit counts UTF-8 bytes, not characters, hence letters of one, two and four bytes. In
    // the second case 199 letters and the hyphen make 200 bytes.
    const Case cases[] = {
        {"1,000 letters", QString(1000, u'a')},
        {"a hyphen would fall at the cut", QString(199, u'a') + QStringLiteral(" bcd")},
        {"two-byte letters across the cut", QString(1000, QChar(0x00E9))},
        {"decomposed letters stay whole", QStringLiteral("e\u0301").repeated(300)},
        {"four-byte letters", QStringLiteral("\U00020000").repeated(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString slug = MarkdownExporter::slug(c.title);
        EXPECT_LE(slug.toUtf8().size(), MarkdownExporter::kMaxSlugBytes);
        // The lower bound guards against cutting too much: backing up to a whole character or
        // dropping one hyphen costs only a few bytes.
        EXPECT_GE(slug.toUtf8().size(), MarkdownExporter::kMaxSlugBytes - 4);
        EXPECT_FALSE(slug.endsWith(u'-'));
        // The four-byte letters are surrogate pairs in a QString; ending on the high half would
        // mean a pair was split.
        EXPECT_FALSE(slug.back().isHighSurrogate());
        Session s = meeting();
        s.title = c.title;
        // The date and extension add 14 bytes to the slug, and 255 bytes is the usual limit of
        // file systems for one name.
        EXPECT_LE(berlin().suggestedFileName(s).toUtf8().size(), 255);
    }
    EXPECT_EQ(MarkdownExporter::slug(QString(199, u'a') + QStringLiteral(" bcd")), QString(199, u'a'));
}

TEST(MarkdownExporter, DatesStayEnglishForAGermanUser) {
    // Must come before the exporter, so that the German locale and Berlin zone are in force when
    // it is built and are restored only after it is gone.
    const sharingtest::GermanUserInBerlin german;
    const MarkdownExporter systemZone;  // Berlin is the system's zone here
    Session s = meeting();
    // Summer time puts Berlin two hours ahead of UTC, so this is 00:30 on 5 May; a German locale
    // would also write "Mai" for the month.
    s.createdAt = *core::Date::parseIso8601(QStringLiteral("2026-05-04T22:30:00Z"));  // 5 May in Berlin
    s.endedAt.reset();
    s.attendees.clear();
    EXPECT_EQ(systemZone.metadataLine(s), "May 5, 2026");
    EXPECT_EQ(systemZone.suggestedFileName(s), "q3-planning-budget-hiring-2026-05-05.md");
    s.createdAt = sharingtest::kMarch4;
    s.endedAt = sharingtest::kMarch4.addingSeconds(32 * 60);
    EXPECT_EQ(systemZone.metadataLine(s), "Mar 4, 2026 · 32 min");
}
