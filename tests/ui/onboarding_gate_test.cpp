// The layer over the whole window while the first-run pages are up: the
// content is made only once they are done, and each time they go away the
// window is told once.
#include "ui/main/OnboardingGate.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

using ui::main::OnboardingGate;

struct OnboardingGateTest : ::testing::Test {
    int built = 0;
    int closes = 0;
    std::unique_ptr<OnboardingGate> gate;
    // Owned by the gate once given to it.
    QLabel* pages = new QLabel(QStringLiteral("pages"));

    OnboardingGate& make(QWidget* withPages, bool presenting) {
        gate = std::make_unique<OnboardingGate>(
            withPages, presenting,
            [this] {
                ++built;
                return new QLabel(QStringLiteral("notes"));
            },
            [this] { ++closes; });
        return *gate;
    }
    ~OnboardingGateTest() override {
        const bool owned = pages->parent() != nullptr;
        gate.reset();
        if (!owned) delete pages;
    }
};

TEST_F(OnboardingGateTest, FinishedOrWithoutPagesShowsTheContentAndDoesNotClose) {
    for (QWidget* withPages : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(pages)}) {
        built = 0;
        OnboardingGate& g = make(withPages, withPages == nullptr);
        EXPECT_TRUE(g.content());
        EXPECT_EQ(g.currentWidget(), g.content());
        EXPECT_EQ(built, 1);
        EXPECT_EQ(closes, 0);
    }
}

TEST_F(OnboardingGateTest, UnfinishedShowsThePagesThenTheContentOnceDoneAndAgainAfterSigningOut) {
    OnboardingGate& g = make(pages, true);
    EXPECT_EQ(g.currentWidget(), pages);
    EXPECT_FALSE(g.content());
    EXPECT_EQ(built, 0);
    EXPECT_EQ(closes, 0);

    g.setPresenting(false);
    EXPECT_EQ(g.currentWidget(), g.content());
    EXPECT_EQ(built, 1);
    EXPECT_EQ(closes, 1);
    g.setPresenting(false);
    EXPECT_EQ(closes, 1) << "no change, no close";

    // Signing out brings the pages back without closing; signing in closes once more.
    g.setPresenting(true);
    EXPECT_EQ(g.currentWidget(), pages);
    EXPECT_EQ(closes, 1);
    g.setPresenting(false);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(built, 1);
}

}  // namespace
