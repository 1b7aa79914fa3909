/*
 * Shows the two prompt settings and runs the system-audio test. The switches write to the prompts
 * object, whose change signals bring refresh() back to show the stored values. A test passes
 * through two fields: testSystemAudio() sets probing_ and starts probe(), which awaits the run and
 * gives its outcome to probeFinished(); that stores it in probeOutcome_, clears probing_ and
 * redraws. The first refresh() has to come from outside the constructor.
 */
#include "ui/settings/MeetingsSettingsCard.h"

#include "app/Prompts.h"
#include "meetings/CalendarManager.h"
#include "ui/common/BusyIndicator.h"

#include <QPushButton>

namespace ui::settings {

namespace {

// The line under the system-audio test for its outcome, and whether it warns.
std::pair<QString, Footnote::Tone> probeLineFor(const capture::SystemAudioProbeOutcome& outcome) {
    using Kind = capture::SystemAudioProbeOutcome::Kind;
    switch (outcome.kind) {
    case Kind::confirmed: return {QStringLiteral("Heard audio \u2014 system audio is working."), Footnote::Tone::muted};
    // Muted, because opening is no failure; it just does not prove that sound arrives.
    case Kind::opened:
        return {QStringLiteral("The tap opened. Play some audio and test again to confirm Quillmere can actually "
                               "hear it."),
                Footnote::Tone::muted};
    case Kind::blocked:
        return {QStringLiteral("Couldn't listen to this computer's output. Check that PulseAudio or PipeWire is "
                               "running with an output device, then test again."),
                Footnote::Tone::warning};
    case Kind::timedOut:
        return {QStringLiteral("The sound server did not answer in time. Test again."), Footnote::Tone::warning};
    }
    // Reached only by a value outside the cases above, and gives an empty text.
    return {};
}

}  // namespace

MeetingsSettingsCard::MeetingsSettingsCard(app::Prompts& prompts, meetings::CalendarManager& calendar,
                                           capture::SystemAudioProbe::Services probe)
    : SettingsPageCard(QStringLiteral("Meetings")),
      prompts_(prompts),
      calendar_(calendar),
      probe_(std::move(probe)) {
    SettingsCard* card = this->card();
    detect_ = new SettingsToggle(QStringLiteral("Detect meetings"));
    card->add(new SettingsRow(
        QStringLiteral("waveform.badge.mic"), QStringLiteral("Detect meetings"),
        QStringLiteral("Offer to take notes when a meeting app or browser starts using the microphone."), detect_));
    // Kept as a member because it must hide with the offer row; the divider before the test row
    // always stays, so nobody holds it.
    offerDivider_ = card->add(rowDivider());
    offer_ = new SettingsToggle(QStringLiteral("Offer scheduled meetings"));
    offerRow_ = card->add(new SettingsRow(
        QStringLiteral("calendar.badge.clock"), QStringLiteral("Offer scheduled meetings"),
        QStringLiteral("Ask a minute before a calendar meeting starts, even if no app grabs the mic (joined muted, "
                       "or in a browser tab). The card stays until you answer it."),
        offer_));
    card->add(rowDivider());
    test_ = new SettingsButton(QStringLiteral("Test"), core::theme::palette::accent);
    probeSpinner_ = new ui::common::BusyIndicator(14);
    auto* testRow = card->add(new SettingsRow(
        QStringLiteral("speaker.wave.2"), QStringLiteral("Test system audio"),
        QStringLiteral("Checks that Quillmere can hear the other participants. Play something first \u2014 a tap "
                       "with nothing playing is silent even when it works."),
        probeSpinner_));
    // Spinner and button share the row's controls, and refresh() shows one or the other by
    // probing_.
    testRow->controls()->addWidget(test_);
    probeLine_ = card->add(new Footnote);

    connect(detect_, &QAbstractButton::toggled, this, [this](bool on) { prompts_.setDetectionEnabled(on); });
    connect(offer_, &QAbstractButton::toggled, this, [this](bool on) { prompts_.setPromptAtEventStart(on); });
    connect(test_, &QPushButton::clicked, this, &MeetingsSettingsCard::testSystemAudio);
    for (auto signal : {&app::Prompts::isDetectionEnabledChanged, &app::Prompts::promptAtEventStartChanged})
        connect(&prompts_, signal, this, &MeetingsSettingsCard::refresh);
    connect(&calendar_, &meetings::CalendarManager::isGoogleConnectedChanged, this, &MeetingsSettingsCard::refresh);
}

// Static, with both parameters by value, so the coroutine owns what it needs and never relies on a
// live card while it waits.
QCoro::Task<> MeetingsSettingsCard::probe(QPointer<MeetingsSettingsCard> card,
                                          capture::SystemAudioProbe::Services services) {
    const capture::SystemAudioProbeOutcome outcome = co_await capture::SystemAudioProbe::run(std::move(services));
    // The card may have been deleted during the wait. The QPointer is then null and the outcome is
    // dropped.
    if (card) card->probeFinished(outcome);
}

void MeetingsSettingsCard::refresh() {
    const app::Prompts& prompts = prompts_;
    detect_->setOn(prompts.isDetectionEnabled());
    const bool google = calendar_.isGoogleConnected();
    offerDivider_->setVisible(google);
    offerRow_->setVisible(google);
    offer_->setOn(prompts.promptAtEventStart());
    // With detection off the switch still shows its stored value but cannot be changed.
    offer_->setEnabled(prompts.isDetectionEnabled());
    test_->setVisible(!probing_);
    probeSpinner_->setVisible(probing_);
    probeLine_->setVisible(probeOutcome_.has_value());
    if (probeOutcome_) {
        const auto [text, tone] = probeLineFor(*probeOutcome_);
        probeLine_->setText(text);
        probeLine_->setTone(tone);
    }
}

void MeetingsSettingsCard::testSystemAudio() {
    // The method is public, so hiding the button is not enough to stop a second run; this check
    // does.
    if (probing_) return;
    probing_ = true;  // the last outcome stays until the new one replaces it
    refresh();
    // The flag has to be set before this call: a QCoro task starts at once, and a run that never
    // suspends reaches probeFinished() before the call returns. Setting probing_ afterwards would
    // leave the spinner on for good. The task goes on after its returned handle is dropped, and
    // probe_ is copied so that the next test can use it too.
    probe(QPointer<MeetingsSettingsCard>(this), probe_);
}

void MeetingsSettingsCard::probeFinished(capture::SystemAudioProbeOutcome outcome) {
    // Both fields change before refresh(), which reads them together to swap the spinner for the
    // button and show the new line.
    probeOutcome_ = std::move(outcome);
    probing_ = false;
    refresh();
}

}  // namespace ui::settings
