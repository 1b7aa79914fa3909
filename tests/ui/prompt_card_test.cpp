// Prompt cards: what each click answers, the countdown line, the close
// button's dimming, what a screen reader hears, and finding an application's
// icon through its desktop entry.
#include "core/Clock.h"
#include "support/PrintQString.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/PromptCard.h"

#include <QAbstractButton>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using app::PanelNotification;
using ui::shell::AppIcon;
using ui::shell::PromptCard;
using Answer = PanelNotification::Answer;

// Puts prompt cards on show under a virtual clock, clicks or hovers them and reads back answers,
// texts and heights, then looks up application icons in temporary folders. CardBench ties a card
// to its clock and collects what the answer callback reports, so most card tests build a
// notification, put it on a bench and compare. The icon tests redirect the XDG variables and the
// icon theme, and reset AppIcon before and after, because its cache and lookup count outlive a
// single test.
PanelNotification endedPrompt(std::optional<core::Date> stopAt) {
    return PanelNotification::meetingEnded(QStringLiteral("Weekly sync"), stopAt);
}

struct CardBench {
    explicit CardBench(const PanelNotification& n)
        : card(
              n, [this](const PanelNotification&, Answer a) { answers.push_back(a); }, clock) {
        card.show();
    }
    // The order of the members matters: the card holds on to the callback, which writes to
    // answers, and is given the clock, so both are built before it and destroyed after it. The
    // callback also captures this, so a bench must stay where it was built.
    core::VirtualClock clock;
    std::vector<Answer> answers;
    PromptCard card;
};

enum class Spot { icon, body, firstAction, secondAction, close };

void clickOn(PromptCard& card, Spot spot) {
    switch (spot) {
    // The icon is clicked through the card itself, at the middle of its rectangle; the other spots
    // are buttons, which mouseClick hits in their centre.
    case Spot::icon: QTest::mouseClick(&card, Qt::LeftButton, {}, card.iconRect().center()); break;
    case Spot::body: QTest::mouseClick(card.bodyButton(), Qt::LeftButton); break;
    case Spot::firstAction: QTest::mouseClick(card.actionButtons().at(0), Qt::LeftButton); break;
    // Needs a prompt with at least two actions, as at(1) does not tolerate a shorter list.
    case Spot::secondAction: QTest::mouseClick(card.actionButtons().at(1), Qt::LeftButton); break;
    case Spot::close: QTest::mouseClick(card.closeButton(), Qt::LeftButton); break;
    }
}

TEST(PromptCard, EachPartAnswersItsAnswer) {
    struct Case {
        const char* name;
        bool withBodyAnswer;
        Spot spot;
        std::vector<Answer> expected;
    };
    // An empty list means that the callback must not run at all. Without a body answer the icon
    // and the body fall silent, while the close button still answers ignore.
    const Case cases[] = {
        {"icon", true, Spot::icon, {Answer::open}},
        {"body", true, Spot::body, {Answer::open}},
        {"primary action", true, Spot::firstAction, {Answer::stop}},
        {"second action", true, Spot::secondAction, {Answer::keepRecording}},
        {"close", true, Spot::close, {Answer::ignore}},
        {"icon without a body answer", false, Spot::icon, {}},
        {"body without a body answer", false, Spot::body, {}},
        {"close without a body answer", false, Spot::close, {Answer::ignore}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelNotification n = endedPrompt(std::nullopt);
        if (!c.withBodyAnswer) n.bodyAnswer.reset();
        CardBench bench(n);
        clickOn(bench.card, c.spot);
        // Comparing the whole list also catches an answer given twice, and the fresh bench in each
        // round keeps earlier answers out of it.
        EXPECT_EQ(bench.answers, c.expected);
    }
}

TEST(PromptCard, ScreenReadersHearTheTitlesAndTextsAsTheyAre) {
    // The name holds a tag and an ampersand, which Qt can take for rich text and for a shortcut
    // mark; both have to reach the screen reader unchanged.
    PanelNotification n = PanelNotification::detection(
        {{QStringLiteral("us.zoom.xos"), QStringLiteral("<b>Zoom</b> & co"), meetings::DetectionKind::meeting},
         core::Date(0),
         std::nullopt,
         false});
    CardBench bench(n);
    EXPECT_EQ(bench.card.bodyButton()->accessibleName(), n.title);
    EXPECT_EQ(bench.card.bodyButton()->accessibleDescription(), "<b>Zoom</b> & co");
    EXPECT_EQ(bench.card.closeButton()->accessibleName(), "Dismiss");
    ASSERT_EQ(bench.card.actionButtons().size(), 1);
    EXPECT_EQ(bench.card.actionButtons().at(0)->accessibleName(), "Take notes");
    // Nothing on a card takes the keyboard.
    EXPECT_EQ(bench.card.bodyButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(bench.card.actionButtons().at(0)->focusPolicy(), Qt::NoFocus);
}

TEST(PromptCard, CountdownCountsDownEachSecondThenSaysNow) {
    core::VirtualClock clock;
    PromptCard card(endedPrompt(clock.now().addingSeconds(10)), {}, clock);
    card.show();
    EXPECT_EQ(card.countdownText(), "Stopping in 0:10");
    EXPECT_EQ(clock.pendingTimers(), 1u);  // the line's own tick
    clock.advance(1000);
    EXPECT_EQ(card.countdownText(), "Stopping in 0:09");
    EXPECT_EQ(card.countdownLine()->accessibleName(), "Stopping in 0:09");
    // 9.5 s have now passed and the half second left is rounded down to 0:00. The wording changes
    // when the stop time itself is reached, at 10 s, and then stays.
    clock.advance(8500);
    EXPECT_EQ(card.countdownText(), "Stopping in 0:00");
    clock.advance(500);
    EXPECT_EQ(card.countdownText(), "Stopping now…");
    clock.advance(3000);
    EXPECT_EQ(card.countdownText(), "Stopping now…");
    EXPECT_EQ(card.countdownLine()->accessibleName(), "Stopping now…");

    EXPECT_EQ(PromptCard::countdownText(core::Date(100), core::Date(159.7)), "Stopping in 0:59");
    // 3725 s are 1 h, 2 min and 5 s; the hours appear once there are any, and the minutes then get
    // two digits.
    EXPECT_EQ(PromptCard::countdownText(core::Date(100), core::Date(100 + 3725)), "Stopping in 1:02:05");
    EXPECT_EQ(PromptCard::countdownText(core::Date(100), core::Date(40)), "Stopping now…");
    CardBench without(endedPrompt(std::nullopt));
    EXPECT_TRUE(without.card.countdownText().isEmpty());
    // A child of a card that is not shown is invisible anyway. The bench has shown this one, so
    // the result speaks for the line itself.
    EXPECT_FALSE(without.card.countdownLine()->isVisible());
}

TEST(PromptCard, CloseButtonIsDimmedUnlessTheCardIsHovered) {
    CardBench bench(endedPrompt(std::nullopt));
    EXPECT_DOUBLE_EQ(bench.card.closeOpacity(), 0.55);
    // The hover events are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&bench.card, &enter);
    EXPECT_DOUBLE_EQ(bench.card.closeOpacity(), 1.0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&bench.card, &leave);
    EXPECT_DOUBLE_EQ(bench.card.closeOpacity(), 0.55);
}

TEST(PromptCard, AChangedPromptIsShownInPlace) {
    CardBench bench(endedPrompt(std::nullopt));
    // The height with buttons but no countdown is the yardstick: the added line must make the card
    // taller, and losing the buttons must make it shorter, whatever the font measures.
    const int before = bench.card.heightForWidth(PromptCard::kWidth);
    bench.card.setNotification(endedPrompt(bench.clock.now().addingSeconds(42)));
    EXPECT_EQ(bench.card.countdownText(), "Stopping in 0:42");
    EXPECT_GT(bench.card.heightForWidth(PromptCard::kWidth), before);
    PanelNotification none = endedPrompt(std::nullopt);
    none.actions.clear();
    bench.card.setNotification(none);
    EXPECT_TRUE(bench.card.actionButtons().isEmpty());
    EXPECT_LT(bench.card.heightForWidth(PromptCard::kWidth), before);
}

// ---- application icons

TEST(AppIcon, CandidatesAreTheIdAndItsShorterForms) {
    struct Case {
        const char* id;
        QStringList expected;
    };
    // Shorter forms drop one part at a time from the end and stop while two are left, so org alone
    // is not tried. Names known for the same application follow after them, as with us.zoom.xos.
    // The order counts in the comparison. The last three ids resemble paths or an option and give
    // no candidates.
    const Case cases[] = {
        {"org.example.Meet.Desktop", {"org.example.Meet.Desktop", "org.example.Meet", "org.example"}},
        {"nodot", {}},
        {"org..example", {"org.example"}},
        {"us.zoom.xos", {"us.zoom.xos", "us.zoom", "zoom", "us.zoom.Zoom"}},
        {"zoom", {"us.zoom.Zoom"}},  // a binary's name reaches the catalogue's other names
        {"../x", {}},
        {"a/b.c.d", {}},
        {"-x.y", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AppIcon::candidates(QString::fromLatin1(c.id)), c.expected);
    }
}

struct AppIconFolders : ::testing::Test {
    // Stays empty, so that entries in the real user's own data folder cannot answer a lookup.
    QTemporaryDir home;
    QTemporaryDir data;
    // These four initialisers run when the fixture is constructed, before SetUp overwrites the
    // values they save.
    QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    QStringList savedThemePaths = QIcon::themeSearchPaths();
    QString savedTheme = QIcon::themeName();

    void SetUp() override {
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_DATA_DIRS", data.path().toUtf8());
        QDir(data.path()).mkpath(QStringLiteral("applications"));
        QDir(data.path()).mkpath(QStringLiteral("icons/hicolor/48x48/apps"));
        QIcon::setThemeSearchPaths({data.path() + QStringLiteral("/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        // Comes after the redirection, so that nothing found in the real folders or by an earlier
        // test is left in the cache.
        AppIcon::resetForTests();
    }
    void TearDown() override {
        // A variable that was not set comes back as an empty one, which the XDG rules treat the
        // same way.
        qputenv("XDG_DATA_DIRS", savedDirs);
        qputenv("XDG_DATA_HOME", savedHome);
        QIcon::setThemeSearchPaths(savedThemePaths);
        QIcon::setThemeName(savedTheme);
        AppIcon::resetForTests();
    }
    QString writeImage(const QString& relative) {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::red);
        const QString path = data.path() + u'/' + relative;
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns void.
        EXPECT_TRUE(image.save(path));
        return path;
    }
    void writeEntry(const QString& name, const QString& icon) {
        QFile file(data.path() + QStringLiteral("/applications/") + name + QStringLiteral(".desktop"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The second group has an Icon line of its own, which a reader must not take for the icon
        // of the application.
        file.write("[Desktop Entry]\nType=Application\nName=Meet\nIcon=" + icon.toUtf8() +
                   "\n\n[Desktop Action new]\nIcon=other\n");
    }
};

TEST_F(AppIconFolders, FindsTheIconOnceThroughTheThemeOrAFile) {
    writeImage(QStringLiteral("icons/hicolor/48x48/apps/org.example.Meet.png"));
    // The theme's index has to list 48x48/apps, as Qt finds the folders of a theme through it. It
    // is closed before the first lookup so that its text is on disk.
    QFile index(data.path() + QStringLiteral("/icons/hicolor/index.theme"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
    index.close();
    writeEntry(QStringLiteral("org.example.Meet"), QStringLiteral("org.example.Meet"));
    const QString file = writeImage(QStringLiteral("talk.png"));
    // This entry names its icon by a full path outside the theme, so the two entries cover the two
    // ways to an icon.
    writeEntry(QStringLiteral("org.example.Talk"), file);

    // Found through the shorter candidate, cached under the id asked for.
    EXPECT_FALSE(AppIcon::icon(QStringLiteral("org.example.Meet.Desktop")).isNull());
    EXPECT_FALSE(AppIcon::icon(QStringLiteral("org.example.Meet.Desktop")).isNull());
    EXPECT_EQ(AppIcon::lookupCount(), 1);
    EXPECT_FALSE(AppIcon::icon(QStringLiteral("org.example.Talk")).isNull());
    EXPECT_EQ(AppIcon::lookupCount(), 2);

    // A miss is looked up again next time.
    EXPECT_TRUE(AppIcon::icon(QStringLiteral("org.example.Missing")).isNull());
    EXPECT_TRUE(AppIcon::icon(QStringLiteral("org.example.Missing")).isNull());
    // Two lookups that found something plus two misses make four; a cached miss would have left
    // the count at three.
    EXPECT_EQ(AppIcon::lookupCount(), 4);
}

TEST_F(AppIconFolders, IdsThatLookLikePathsFindNothing) {
    const QString file = writeImage(QStringLiteral("x.png"));
    writeEntry(QStringLiteral("x"), file);
    QDir(data.path()).mkpath(QStringLiteral("applications/a"));
    // The copy really lies at applications/a/b.c.desktop and points to an existing picture, so
    // a/b.c would find an icon if the id were simply joined to the folder.
    QFile::copy(data.path() + QStringLiteral("/applications/x.desktop"),
                data.path() + QStringLiteral("/applications/a/b.c.desktop"));
    EXPECT_TRUE(AppIcon::icon(QStringLiteral("../x")).isNull());
    EXPECT_TRUE(AppIcon::icon(QStringLiteral("a/b.c")).isNull());
    EXPECT_TRUE(AppIcon::icon(QStringLiteral("applications/../x")).isNull());
}

}  // namespace
