// The shared helpers: how far from its end a scroll view is, a click outside
// a widget, and the focus put in a field that shows up a little later.
#include "support/TestSupport.h"
#include "ui/common/ClickAway.h"
#include "ui/common/FocusTextFieldInWindow.h"
#include "ui/common/ScrollTailProbe.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(ScrollTailProbe, ItReportsOnlyFlipsBeyondTheThresholdAndTakesTheOwnersBeliefAsKnown) {
    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 1000);
    bar.setValue(1000);
    QList<bool> reports;
    ui::common::ScrollTailProbe probe(&bar, 24, [&](bool away) { reports << away; });
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, QList<bool>{false});

    bar.setValue(1000 - 24);  // exactly the threshold: not away
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, QList<bool>{false});
    // A burst within one turn: one measurement, one report.
    for (int v = 975; v > 900; v -= 5) bar.setValue(v);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, (QList<bool>{false, true}));
    // The owner says it is at the end: a measurement queued before that is dropped...
    bar.setValue(890);
    probe.adopt(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, (QList<bool>{false, true}));
    // ...and the one 0.2 s after the last change reports the real state.
    EXPECT_TRUE(testsupport::waitUntil([&] { return reports.size() == 3; }, 2000));
    EXPECT_EQ(reports.last(), true);
    // A document shorter than its view is never away.
    bar.setRange(0, 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return reports.last() == false; }, 2000));
}

TEST(ClickAway, OnlyALeftClickOutsideTheWidgetWhileActiveCalls) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* watched = new QLineEdit;
    auto* outside = new QLineEdit;
    layout->addWidget(watched);
    layout->addWidget(outside);
    int calls = 0;
    ui::common::ClickAway away(
        watched, [&] { ++calls; }, false);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_EQ(calls, 0);  // not active yet
    away.setActive(true);
    watched->setFocus();
    QTest::mouseClick(watched, Qt::LeftButton);
    EXPECT_EQ(calls, 0);
    QTest::mouseClick(outside, Qt::RightButton);
    EXPECT_EQ(calls, 0);
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    // Another window of the application counts only when asked.
    QWidget other;
    other.show();
    QTest::mouseClick(&other, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    away.setActive(false);
    QTest::mouseClick(outside, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
}

TEST(FocusTextFieldInWindow, AFieldThatComesWithinItsTriesGetsTheFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* probe = new QWidget;
    probe->hide();
    layout->addWidget(probe);
    new ui::common::FocusTextFieldInWindow(probe);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    probe->show();
    QTest::qWait(80);  // a field added between two searches
    auto* field = new QLineEdit;
    layout->addWidget(field);
    field->show();
    EXPECT_TRUE(testsupport::waitUntil([&] { return field->hasFocus(); }, 1000));
}

}  // namespace
