// Tooltips: when the bubble comes and goes, what hides it, where it goes, and
// what a control says to a screen reader.
#include "core/Clock.h"
#include "support/PrintQString.h"
#include "ui/common/Tooltip.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using ui::common::TooltipController;
using ui::common::TooltipEdge;

// The controller is one shared object that outlives each test, so the fixture lends it a virtual
// clock and has to leave it as it was found. The buttons belong to `window`, which deletes them.
struct Tooltips : ::testing::Test {
    core::VirtualClock clock;
    QWidget window;
    QPushButton* first = new QPushButton(QStringLiteral("one"), &window);
    QPushButton* second = new QPushButton(QStringLiteral("two"), &window);
    TooltipController& tips = TooltipController::shared();

    Tooltips() {
        auto* row = new QHBoxLayout(&window);
        row->addWidget(first);
        row->addWidget(second);
        ui::common::setTooltip(first, QStringLiteral("Search"), QStringLiteral("Ctrl+F"));
        ui::common::setTooltip(second, QStringLiteral("Settings"));
        // Installed before the window is shown, so an enter event from the real pointer is already
        // timed by the virtual clock.
        tips.setClock(clock);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~Tooltips() override {
        // Both buttons are left while they still exist, so the controller does not go on pointing
        // at one. The system clock has to be back before this body ends, because `clock` is
        // destroyed right after it.
        leave(first);
        leave(second);
        tips.setClock(core::Clock::system());
    }
    // Sends the event straight to the widget without moving the real pointer. Delivery is
    // synchronous, so the controller's state can be read on the next line.
    static void enter(QWidget* w) {
        QEnterEvent e(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(w, &e);
    }
    static void leave(QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
    // An empty string stands for no bubble as well as for a bubble without a label, so one
    // comparison checks both that it shows and what it says.
    QString shownLabel() const {
        return tips.isShowing() && tips.shownFor() ? tips.hoveredContent().label.value_or(QString()) : QString();
    }
};

TEST_F(Tooltips, TheFirstBubbleWaitsATenthOfASecondAndTheNextFollowsAtOnce) {
    enter(first);
    // Together with the next step this pins the wait to exactly 100 ms: nothing at 99, the bubble
    // at 100.
    clock.advance(99);
    EXPECT_FALSE(tips.isShowing());
    clock.advance(1);
    EXPECT_EQ(shownLabel(), QStringLiteral("Search"));
    ASSERT_TRUE(tips.bubbleWindow());
    EXPECT_TRUE(tips.bubbleWindow()->isVisible());

    // On to the neighbour within 0.4 s: at once.
    leave(first);
    EXPECT_FALSE(tips.bubbleWindow()->isVisible());
    // 300 ms lies within the 400 ms allowed between two bubbles, so the clock need not advance
    // after entering.
    clock.advance(300);
    enter(second);
    EXPECT_EQ(shownLabel(), QStringLiteral("Settings"));

    // After more than 0.4 s away: the wait again.
    leave(second);
    // One millisecond past the limit, after which the full wait applies again.
    clock.advance(401);
    enter(first);
    EXPECT_FALSE(tips.isShowing());
    clock.advance(100);
    EXPECT_EQ(shownLabel(), QStringLiteral("Search"));

    // Leaving before the wait is over shows nothing.
    leave(first);
    clock.advance(500);
    enter(second);
    clock.advance(50);
    leave(second);
    // 50 + 100 = 150 ms after entering, so a wait that had not been cancelled would have ended by
    // now.
    clock.advance(100);
    EXPECT_FALSE(tips.isShowing());
}

TEST_F(Tooltips, AClickAKeyOrTheWheelHidesItUntilThePointerComesBack) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> interrupt;
    };
    const Case cases[] = {
        {"click", [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
        {"key", [](QWidget* w) { QTest::keyClick(w, Qt::Key_A); }},
        {"wheel",
         [](QWidget* w) {
             // An angle delta of 120 is one step of an ordinary wheel. The pixel delta stays
             // empty, as only some devices report it.
             QWheelEvent e(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, 120), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(w, &e);
         }},
        {"deactivation",
         [](QWidget*) {
             // Goes to the application object and not to the control, which is why this case
             // ignores its argument.
             QEvent e(QEvent::ApplicationDeactivate);
             QApplication::sendEvent(qApp, &e);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enter(first);
        clock.advance(100);
        ASSERT_TRUE(tips.isShowing());
        c.interrupt(first);
        EXPECT_FALSE(tips.isShowing());
        EXPECT_FALSE(tips.bubbleWindow()->isVisible());
        // Still on the control: it stays away, also after the wait.
        enter(first);
        // Five times the usual wait, so the bubble is held back and not merely late.
        clock.advance(500);
        EXPECT_FALSE(tips.isShowing());
        // Out and in again: back after the full wait (the interruption forgot the last bubble).
        leave(first);
        enter(first);
        EXPECT_FALSE(tips.isShowing());
        clock.advance(100);
        EXPECT_TRUE(tips.isShowing());
        leave(first);
        // Longer than the 400 ms in which a bubble would follow at once, so each case starts from
        // the same state.
        clock.advance(1000);
    }
}

// A toolbar click changes the window, and another control slides under the
// pointer, which has not moved: it is not being pointed at, so no bubble
// comes over the page until the pointer moves.
TEST_F(Tooltips, AControlThatSlidesUnderAStillPointerAfterAClickWaitsForThePointerToMove) {
    // The centre is also where mouseClick() clicks when no position is given, so click and later
    // events share one global point.
    const QPoint at = first->mapToGlobal(first->rect().center());
    QTest::mouseClick(first, Qt::LeftButton);
    leave(first);
    // Maps the global point into the second button. The button is not really moved: the point lies
    // over the first one, and the events only tell the controller that the second is now there.
    const auto pointerOnSecond = [&](QEvent::Type type, const QPoint& global) {
        if (type == QEvent::Enter) {
            QEnterEvent e(second->mapFromGlobal(QPointF(global)), QPointF(global), QPointF(global));
            QApplication::sendEvent(second, &e);
        } else {
            QMouseEvent e(type, second->mapFromGlobal(QPointF(global)), QPointF(global), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
            QApplication::sendEvent(second, &e);
        }
    };
    pointerOnSecond(QEvent::Enter, at);
    pointerOnSecond(QEvent::MouseMove, at);  // a synthetic move to the same place is no movement
    // Ten times the wait, so it is the unmoved pointer that keeps the bubble away.
    clock.advance(1000);
    EXPECT_FALSE(tips.isShowing());
    // The pointer moves: the bubble comes after the usual wait.
    pointerOnSecond(QEvent::MouseMove, at + QPoint(3, 0));
    EXPECT_FALSE(tips.isShowing());
    clock.advance(100);
    EXPECT_EQ(shownLabel(), QStringLiteral("Settings"));
}

TEST_F(Tooltips, ANewLabelShowsAtOnceOnAShownBubbleAndWhenAWaitingOneComesUp) {
    enter(first);
    clock.advance(100);
    // The bubble is already up and the clock is not advanced before the check, so the new text has
    // to reach it without another wait.
    ui::common::setTooltip(first, QStringLiteral("Find"), QStringLiteral("Ctrl+F"));
    EXPECT_EQ(shownLabel(), QStringLiteral("Find"));
    leave(first);
    clock.advance(1000);
    enter(second);
    // Changed during the wait, so the bubble must take its text when it comes up and not when the
    // pointer entered.
    ui::common::setTooltip(second, QStringLiteral("Preferences"));
    clock.advance(100);
    EXPECT_EQ(shownLabel(), QStringLiteral("Preferences"));
    // The description follows each new label and includes the shortcut where there is one, whether
    // or not a bubble is showing.
    EXPECT_EQ(second->accessibleDescription(), QStringLiteral("Preferences"));
    EXPECT_EQ(first->accessibleDescription(), QStringLiteral("Find Ctrl+F"));
}

TEST(TooltipPlacement, ItPrefersItsSideFitsTheScreenWithFourPixelMarginsAndCentresOnTheControl) {
    const QRect screen(0, 0, 1000, 800);
    const QSize bubble(100, 30);
    struct Case {
        const char* name;
        QRect anchor;
        TooltipEdge edge;
        QRect expected;
    };
    // The gap to the control is 4 pixels. Below: 100 + 28 + 4 = 132; above: 100 - 4 - 30 = 66. At
    // 760 the bubble would end at 822, past 800, so it goes above, to 726. Centred on the
    // right-hand control it would start at 940 and end at 1040, so it is moved back to 1000 - 4 -
    // 100 = 896.
    const Case cases[] = {
        {"below, centred", QRect(450, 100, 100, 28), TooltipEdge::bottom, QRect(450, 132, 100, 30)},
        {"above when asked", QRect(450, 100, 100, 28), TooltipEdge::top, QRect(450, 66, 100, 30)},
        {"no room below", QRect(450, 760, 100, 28), TooltipEdge::bottom, QRect(450, 726, 100, 30)},
        {"no room above", QRect(450, 10, 100, 28), TooltipEdge::top, QRect(450, 42, 100, 30)},
        {"at the left edge", QRect(0, 100, 28, 28), TooltipEdge::bottom, QRect(4, 132, 100, 30)},
        {"at the right edge", QRect(980, 100, 20, 28), TooltipEdge::bottom, QRect(896, 132, 100, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TooltipController::placement(c.anchor, bubble, screen, c.edge), c.expected);
    }
    // Wider than the screen: starts at the margin.
    EXPECT_EQ(TooltipController::placement(QRect(10, 100, 20, 20), QSize(1200, 30), screen, TooltipEdge::bottom).x(),
              4);
}

TEST(TooltipContent, TheHintIsTheLabelAndTheShortcutThosePresent) {
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ((ui::common::TooltipContent{QStringLiteral("Back"), std::nullopt}.accessibilityHint()),
              QStringLiteral("Back"));
    EXPECT_EQ((ui::common::TooltipContent{std::nullopt, QStringLiteral("Shift+Ctrl+N")}.accessibilityHint()),
              QStringLiteral("Shift+Ctrl+N"));
    // With both parts present a single space joins them; with one missing, as above, no space is
    // left over.
    EXPECT_EQ((ui::common::TooltipContent{QStringLiteral("Search"), QStringLiteral("Ctrl+F")}.accessibilityHint()),
              QStringLiteral("Search Ctrl+F"));
}

}  // namespace
