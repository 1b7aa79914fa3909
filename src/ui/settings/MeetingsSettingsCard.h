#pragma once
// The Meetings card: meeting detection, the calendar prompt (with Google
// Calendar connected) and the system-audio test, whose run and last outcome
// are the card's own.
#include "capture/SystemAudioProbe.h"
#include "ui/settings/SettingsPageCard.h"

#include <QCoroTask>

#include <QPointer>

#include <optional>

namespace app {
class Prompts;
}
namespace meetings {
class CalendarManager;
}
namespace ui::common {
class BusyIndicator;
}

namespace ui::settings {

class MeetingsSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    MeetingsSettingsCard(app::Prompts& prompts, meetings::CalendarManager& calendar,
                         capture::SystemAudioProbe::Services probe);

    void refresh() override;
    void testSystemAudio();
    // Shows the test's result line for `outcome`, as a finished test would (the screens draw each).
    void probeFinished(capture::SystemAudioProbeOutcome outcome);
    bool isProbingSystemAudio() const { return probing_; }

private:
    static QCoro::Task<> probe(QPointer<MeetingsSettingsCard> card, capture::SystemAudioProbe::Services services);

    app::Prompts& prompts_;
    meetings::CalendarManager& calendar_;
    capture::SystemAudioProbe::Services probe_;
    SettingsToggle* detect_ = nullptr;
    QWidget* offerDivider_ = nullptr;
    SettingsRow* offerRow_ = nullptr;
    SettingsToggle* offer_ = nullptr;
    SettingsButton* test_ = nullptr;
    ui::common::BusyIndicator* probeSpinner_ = nullptr;
    Footnote* probeLine_ = nullptr;
    bool probing_ = false;
    std::optional<capture::SystemAudioProbeOutcome> probeOutcome_;
};

}  // namespace ui::settings
