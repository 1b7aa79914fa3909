// The pure onboarding rules: next page, the recording hold and the counter,
// as one table of states.
#include "app/OnboardingFlow.h"

#include <gtest/gtest.h>

using app::onboarding::isBlocked;
using app::onboarding::next;
using app::onboarding::progress;
using app::onboarding::Progress;
using app::onboarding::State;
using app::onboarding::Step;

namespace {

// Signed in, with these steps confirmed and satisfied.
State signedInWith(std::initializer_list<Step> confirmed) {
    State s;
    s.isSignedIn = true;
    // A step counts as complete only when it is both confirmed and satisfied, so the loop sets the
    // acknowledgement and the matching grant together. Cases that need the two to disagree change
    // one of them afterwards.
    for (Step step : confirmed) {
        s.acknowledged.insert(step);
        switch (step) {
        case Step::calendar: s.googleCalendarConnected = true; break;
        case Step::microphone: s.microphoneGranted = true; break;
        case Step::systemAudio: s.systemAudioGranted = true; break;
        case Step::notifications: s.notificationsGranted = true; break;
        case Step::models:
            s.modelsReady = true;
            s.speakerModelReady = true;
            break;
        // Sign-in is covered by isSignedIn above and extras has no grant flag here, so these are
        // only acknowledged.
        default: break;
        }
    }
    return s;
}

// The counterpart of signedInWith(): each grant is present while acknowledged stays empty, which
// shows that a grant alone completes no page after sign-in.
State everythingGrantedNothingConfirmed() {
    State s;
    s.isSignedIn = true;
    s.googleCalendarConnected = s.microphoneGranted = s.systemAudioGranted = s.notificationsGranted = true;
    s.modelsReady = s.speakerModelReady = true;
    return s;
}

// One row: a state and what next(), isBlocked() and progress() must return for it. Rows are filled
// by position, so the field order matters.
struct FlowCase {
    const char* name;
    State state;
    std::optional<Step> next;
    bool blocked;
    Progress progress;
};

// Built once on first use. push_back stores a copy of the state, so a builder can go on changing
// its local state for the following row.
const std::vector<FlowCase>& flowCases() {
    static const std::vector<FlowCase> cases = [] {
        std::vector<FlowCase> c;
        c.push_back({"fresh", State{}, Step::signIn, true, {0, 7}});

        State finishedSignedOut;
        finishedSignedOut.hasOnboarded = true;
        // A finished run still returns to sign-in, and is blocked, once the account is gone.
        c.push_back({"finished but signed out", finishedSignedOut, Step::signIn, true, {0, 6}});

        State finished = everythingGrantedNothingConfirmed();
        finished.hasOnboarded = true;
        finished.isSignedIn = true;
        // After finishing, a lost calendar grant neither brings its page back nor blocks.
        finished.googleCalendarConnected = false;
        c.push_back({"finished and signed in", finished, std::nullopt, false, {0, 0}});

        c.push_back({"everything granted, nothing confirmed",
                     everythingGrantedNothingConfirmed(),
                     Step::calendar,
                     true,
                     {0, 6}});

        // Sign-in is complete but was seen, so it stays in the count: six open steps plus this one
        // give a total of 7, with 1 done.
        State afterSignIn = signedInWith({});
        afterSignIn.seenSteps = {Step::signIn, Step::calendar};
        c.push_back({"just signed in on a fresh install", afterSignIn, Step::calendar, true, {1, 7}});

        // Not blocked although four steps are open: the microphone, notifications, models and
        // extras hold nothing back.
        c.push_back({"calendar and system audio confirmed",
                     signedInWith({Step::calendar, Step::systemAudio}),
                     Step::microphone,
                     false,
                     {0, 4}});

        State speakerLoading = signedInWith({Step::calendar, Step::microphone, Step::systemAudio, Step::notifications});
        speakerLoading.acknowledged.insert(Step::models);
        speakerLoading.modelsReady = true;
        c.push_back({"models confirmed while the speaker model loads", speakerLoading, Step::models, false, {0, 2}});
        // Skipping stands in for the missing speaker model, so the open steps drop from models and
        // extras to extras alone.
        speakerLoading.skipped.insert(Step::models);
        c.push_back({"the same with models skipped", speakerLoading, Step::extras, false, {0, 1}});

        State allButExtras =
            signedInWith({Step::calendar, Step::microphone, Step::systemAudio, Step::notifications, Step::models});
        c.push_back({"all but extras complete", allButExtras, Step::extras, false, {0, 1}});
        allButExtras.skipped.insert(Step::extras);
        allButExtras.seenSteps = {Step::signIn,        Step::calendar, Step::microphone, Step::systemAudio,
                                  Step::notifications, Step::models,   Step::extras};
        // No step is left although hasOnboarded is still false, and the seven seen steps all count
        // as done.
        c.push_back({"extras skipped before finishing", allButExtras, std::nullopt, false, {7, 7}});

        State calendarSkipped = signedInWith({Step::systemAudio});
        calendarSkipped.skipped.insert(Step::calendar);
        calendarSkipped.seenSteps = {Step::calendar, Step::microphone};
        // A skip moves the flow past the calendar but does not lift the hold. Four steps are open
        // and the skipped calendar was seen, hence 1 of 5.
        c.push_back({"calendar skipped but not connected", calendarSkipped, Step::microphone, true, {1, 5}});

        State withdrawn = signedInWith({Step::calendar, Step::systemAudio});
        withdrawn.googleCalendarConnected = false;
        // The confirmation remains in acknowledged, yet losing the grant reopens the step and the
        // hold.
        c.push_back({"calendar confirmed, then disconnected", withdrawn, Step::calendar, true, {0, 5}});
        return c;
    }();
    return cases;
}

TEST(OnboardingFlow, NextBlockedAndProgressFollowTheRules) {
    for (const FlowCase& c : flowCases()) {
        // Names the failing row, since all rows share the same three checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next(c.state), c.next);
        EXPECT_EQ(isBlocked(c.state), c.blocked);
        EXPECT_EQ(progress(c.state), c.progress);
    }
}

TEST(OnboardingFlow, SkippingTheCurrentStepKeepsTheTotal) {
    State s = signedInWith({Step::calendar, Step::systemAudio});
    // Before the skip, four steps are open and two seen ones are complete: 2 of 6. Afterwards
    // three are open and three complete: 3 of 6. Skipping a step that was never seen would shrink
    // the total instead.
    s.seenSteps = {Step::calendar, Step::systemAudio, Step::microphone};
    const Progress before = progress(s);
    s.skipped.insert(Step::microphone);
    s.seenSteps.insert(Step::notifications);
    EXPECT_EQ(next(s), Step::notifications);
    EXPECT_EQ(progress(s).total, before.total);
    EXPECT_EQ(progress(s).done, before.done + 1);
}

TEST(OnboardingFlow, StepNamesRoundTripExactly) {
    for (Step step : app::onboarding::kAllSteps)
        EXPECT_EQ(app::onboarding::stepFromRaw(app::onboarding::rawValue(step)), step);
    EXPECT_EQ(app::onboarding::rawValue(Step::systemAudio), QStringLiteral("systemAudio"));
    // Matching is exact: another case, an empty string or a leading space gives no step.
    for (const char* other : {"SignIn", "signin", "SIGNIN", "", " signIn"})
        EXPECT_EQ(app::onboarding::stepFromRaw(QString::fromLatin1(other)), std::nullopt) << other;
}

}  // namespace
