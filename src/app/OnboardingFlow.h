#pragma once
// The first-run steps and the pure rules over what is known of the user's
// set-up: which page comes next, whether recording must wait, and the numbers
// of the step counter. No input or output; callers hand it a State.
#include <QString>

#include <array>
#include <optional>
#include <set>

namespace app::onboarding {

// In step order.
enum class Step { signIn, calendar, microphone, systemAudio, notifications, models, extras };

inline constexpr std::array<Step, 7> kAllSteps{Step::signIn,        Step::calendar, Step::microphone, Step::systemAudio,
                                               Step::notifications, Step::models,   Step::extras};

// The step's name, e.g. "systemAudio".
QString rawValue(Step step);
// The step with exactly that name (case-sensitive); none for anything else.
std::optional<Step> stepFromRaw(const QString& raw);

struct State {
    bool isSignedIn = false;
    bool googleCalendarConnected = false;
    bool microphoneGranted = false;
    bool systemAudioGranted = false;
    bool notificationsGranted = false;
    bool modelsReady = false;
    bool speakerModelReady = false;
    std::set<Step> skipped;
    std::set<Step> seenSteps;
    std::set<Step> acknowledged;
    bool hasOnboarded = false;

    friend bool operator==(const State&, const State&) = default;
};

struct Progress {
    int done = 0;
    int total = 0;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// The page to show; none once onboarding is over.
std::optional<Step> next(const State& state);
// Recording waits: signed out, or (before finishing) calendar or system audio not yet confirmed.
bool isBlocked(const State& state);
// The counter's numbers; "Step done+1 of total".
Progress progress(const State& state);
// Confirmed on its page and its condition holds (sign-in: signed in; extras: finished).
bool isComplete(const State& state, Step step);

}  // namespace app::onboarding
