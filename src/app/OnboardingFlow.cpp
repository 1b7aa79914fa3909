/*
 * Works out the onboarding page, the recording block and the step counter from a State alone.
 * Nothing stores a current page: next() derives it anew from the conditions, acknowledgements and
 * skips, and progress() builds on its answer.
 */
#include "app/OnboardingFlow.h"

namespace app::onboarding {

QString rawValue(Step step) {
    switch (step) {
    case Step::signIn: return QStringLiteral("signIn");
    case Step::calendar: return QStringLiteral("calendar");
    case Step::microphone: return QStringLiteral("microphone");
    case Step::systemAudio: return QStringLiteral("systemAudio");
    case Step::notifications: return QStringLiteral("notifications");
    case Step::models: return QStringLiteral("models");
    case Step::extras: return QStringLiteral("extras");
    }
    return {};
}

std::optional<Step> stepFromRaw(const QString& raw) {
    for (Step step : kAllSteps)
        if (rawValue(step) == raw) return step;
    return std::nullopt;
}

namespace {

bool conditionHolds(const State& s, Step step) {
    switch (step) {
    case Step::signIn: return s.isSignedIn;
    case Step::calendar: return s.googleCalendarConnected;
    case Step::microphone: return s.microphoneGranted;
    case Step::systemAudio: return s.systemAudioGranted;
    case Step::notifications: return s.notificationsGranted;
    case Step::models: return s.modelsReady && s.speakerModelReady;
    case Step::extras: return false;
    }
    return false;
}

}  // namespace

// A condition that holds is not enough for the middle steps: a microphone already granted still
// gets its page until the user acknowledges it. An acknowledged step whose condition later fails
// is incomplete again.
bool isComplete(const State& state, Step step) {
    if (step == Step::signIn) return state.isSignedIn;
    if (step == Step::extras) return state.hasOnboarded;
    return state.acknowledged.contains(step) && conditionHolds(state, step);
}

std::optional<Step> next(const State& state) {
    // Tested before hasOnboarded, so signing out after finishing brings the sign-in page back.
    if (!state.isSignedIn) return Step::signIn;
    if (state.hasOnboarded) return std::nullopt;
    for (Step step : {Step::calendar, Step::microphone, Step::systemAudio, Step::notifications, Step::models}) {
        if (isComplete(state, step) || state.skipped.contains(step)) continue;
        return step;
    }
    if (state.skipped.contains(Step::extras)) return std::nullopt;
    return Step::extras;
}

bool isBlocked(const State& state) {
    if (!state.isSignedIn) return true;
    if (state.hasOnboarded) return false;
    return !(isComplete(state, Step::calendar) && isComplete(state, Step::systemAudio));
}

// Counts the seen steps, less the current one, as done, and adds the steps neither complete nor
// skipped. With sign-in, calendar and microphone seen, the first two complete and microphone
// current, done is 2 and 5 remain, which reads "Step 3 of 7".
Progress progress(const State& state) {
    const std::optional<Step> current = next(state);
    const int seen = static_cast<int>(state.seenSteps.size());
    if (!current) return {seen, seen};
    const int done = seen - (state.seenSteps.contains(*current) ? 1 : 0);
    int remaining = 0;
    for (Step step : kAllSteps)
        if (!isComplete(state, step) && !state.skipped.contains(step)) ++remaining;
    return {done, done + remaining};
}

}  // namespace app::onboarding
