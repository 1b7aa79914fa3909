#pragma once
// The Transcription card: the microphone, live transcription, the note
// template, voice memory and forgetting every voice (its confirmation and
// outcome are the card's own).
#include "ui/settings/SettingsPageCard.h"

#include <QMessageBox>
#include <QPointer>

#include <optional>

class QComboBox;

namespace app {
class AppState;
}
namespace capture {
class DevicePickerModel;
}

namespace ui::settings {

class TranscriptionSettingsCard final : public SettingsPageCard {
    Q_OBJECT
public:
    // Confirmations open over `page`.
    TranscriptionSettingsCard(app::AppState& state, QWidget& page);

    void refresh() override;
    void confirmForgetVoices();
    QMessageBox* forgetVoicesConfirmation() const { return forgetBox_; }

private:
    void forgetVoices();

    app::AppState& state_;
    QWidget& page_;
    QComboBox* microphone_ = nullptr;
    capture::DevicePickerModel* devices_ = nullptr;
    SettingsToggle* liveTranscription_ = nullptr;
    QComboBox* template_ = nullptr;
    QStringList listedTemplates_;  // the picker's entries, as identifier and name
    SettingsToggle* voiceMemory_ = nullptr;
    SettingsRow* forgetRow_ = nullptr;
    bool voicesForgotten_ = false;
    std::optional<QString> forgetFailure_;
    QPointer<QMessageBox> forgetBox_;
};

}  // namespace ui::settings
