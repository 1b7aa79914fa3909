/*
 * Lays out the transcription rows and ties their controls to the shared application state. A
 * user's change goes from a control to the state object, and the state's change signals call
 * refresh(), which writes the stored values back to the controls. The constructor leaves the
 * toggles and the template list unfilled; refresh() does that. The microphone picker stands apart,
 * following its own model instead of refresh(). Forgetting voices runs from the button through a
 * confirmation to forgetVoices(), whose outcome is kept in two fields that refresh() turns into
 * the row's description.
 */
#include "ui/settings/TranscriptionSettingsCard.h"

#include "app/AppState.h"
#include "capture/AudioDeviceManager.h"
#include "capture/DevicePickerModel.h"
#include "llm/NoteTemplate.h"

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>

namespace ui::settings {

namespace {

constexpr int kPopupMaxWidth = 200;

// Used for the new row and again by refresh() until a deletion has succeeded or failed.
const QString kForgetDescription =
    QStringLiteral("Deletes every voice print on this computer. Names already on notes stay.");

}  // namespace

TranscriptionSettingsCard::TranscriptionSettingsCard(app::AppState& state, QWidget& page)
    : SettingsPageCard(QStringLiteral("Transcription")),
      state_(state),
      page_(page) {
    SettingsCard* card = this->card();

    microphone_ = new QComboBox;
    microphone_->setMaximumWidth(kPopupMaxWidth);
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    microphone_->setAccessibleDescription(capture::DevicePickerModel::label());
    // Without a device manager devices_ stays null, and the picker is a disabled box with the
    // system default as its one entry.
    if (capture::AudioDeviceManager* manager = state_.deviceManager()) {
        devices_ = new capture::DevicePickerModel(*manager, this);
        microphone_->setModel(devices_);
        microphone_->setCurrentIndex(devices_->currentRow());
        // QComboBox emits activated only for a choice by the user, so the setCurrentIndex() calls
        // here do not come back as selectRow().
        connect(microphone_, &QComboBox::activated, devices_, &capture::DevicePickerModel::selectRow);
        connect(devices_, &capture::DevicePickerModel::currentRowChanged, microphone_,
                [this] { microphone_->setCurrentIndex(devices_->currentRow()); });
    } else {
        microphone_->addItem(capture::DevicePickerModel::systemDefaultTitle());
        microphone_->setEnabled(false);
    }
    card->add(new SettingsRow(QStringLiteral("mic"), QStringLiteral("Microphone"),
                              QStringLiteral("Input device for your side of the conversation."), microphone_));
    card->add(rowDivider());

    liveTranscription_ = new SettingsToggle(QStringLiteral("Live transcription"));
    card->add(new SettingsRow(QStringLiteral("waveform"), QStringLiteral("Live transcription"),
                              QStringLiteral("On-device speech-to-text (PocketSphinx, pocketsphinx-en-us). Off uses a "
                                             "demo transcript. Applies to the next session."),
                              liveTranscription_));
    card->add(rowDivider());

    template_ = new QComboBox;
    template_->setMaximumWidth(kPopupMaxWidth);
    template_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    template_->setAccessibleDescription(QStringLiteral("Note template"));
    card->add(new SettingsRow(
        QStringLiteral("doc.text"), QStringLiteral("Note template"),
        QStringLiteral("Applied to newly started notes. Change a single note's template from the note itself."),
        template_));
    card->add(rowDivider());

    voiceMemory_ = new SettingsToggle(QStringLiteral("Recognise voices in future meetings"));
    card->add(new SettingsRow(
        QStringLiteral("person.wave.2"), QStringLiteral("Recognise voices in future meetings"),
        QStringLiteral("When you name a speaker, remember their voice and suggest the name when they speak in a later "
                       "meeting with you. Voice prints stay on this computer."),
        voiceMemory_));
    card->add(new Footnote(
        QStringLiteral("Uses Quillmere's own speaker model, which comes with the program; nothing is downloaded.")));
    card->add(rowDivider());

    auto* forget = new SettingsButton(QStringLiteral("Forget"), core::theme::palette::alert);
    // The row is kept because refresh() rewrites its description and tone with the outcome of
    // forgetting.
    forgetRow_ = card->add(
        new SettingsRow(QStringLiteral("trash"), QStringLiteral("Forget all voices"), kForgetDescription, forget));

    connect(liveTranscription_, &QAbstractButton::toggled, this, [this](bool on) { state_.live().setUseRealSTT(on); });
    // Reacts to the user's choice only, not to refresh() moving the index. An entry without an
    // identifier leaves the default template as it is.
    connect(template_, &QComboBox::activated, this, [this](int index) {
        const QString id = template_->itemData(index).toString();
        if (!id.isEmpty()) state_.setDefaultTemplate(id);
    });
    connect(voiceMemory_, &QAbstractButton::toggled, this,
            [this](bool on) { state_.voices().setVoiceMemoryEnabled(on); });
    connect(forget, &QPushButton::clicked, this, &TranscriptionSettingsCard::confirmForgetVoices);

    connect(&state_.live(), &app::LiveMeeting::useRealSTTChanged, this, &TranscriptionSettingsCard::refresh);
    // Whether the live transcription toggle can be used depends on a running transcription, so a
    // session change needs a refresh too.
    connect(&state_.live(), &app::LiveMeeting::activeSessionChanged, this, &TranscriptionSettingsCard::refresh);
    connect(&state_.library(), &app::Library::templatesChanged, this, &TranscriptionSettingsCard::refresh);
    connect(&state_.library(), &app::Library::selectedTemplateIDChanged, this, &TranscriptionSettingsCard::refresh);
    connect(&state_.voices(), &app::Voices::voiceMemoryEnabledChanged, this, &TranscriptionSettingsCard::refresh);
}

void TranscriptionSettingsCard::refresh() {
    liveTranscription_->setOn(state_.live().useRealSTT());
    // The setting applies to the next session, so it is locked while one is being transcribed.
    liveTranscription_->setEnabled(!state_.live().isTranscribing());
    voiceMemory_->setOn(state_.voices().voiceMemoryEnabled());

    // Holds back the picker's signals until this function returns, so that rebuilding the list and
    // restoring the index are not announced as changes.
    const QSignalBlocker quiet(template_);
    const app::Library& library = state_.library();
    QStringList listed;
    for (const llm::NoteTemplate& t : library.templates()) listed.append(t.id + QLatin1Char('\n') + t.name);
    // Rebuilds the entries only when an identifier, a name or the order differs. Renaming a
    // template from "Standup" to "Daily" changes its joined string and triggers a rebuild although
    // the identifier is the same; a change of selection alone does not.
    if (listed != listedTemplates_) {
        listedTemplates_ = listed;
        template_->clear();
        for (const llm::NoteTemplate& t : library.templates()) template_->addItem(t.name, t.id);
    }
    // findData() gives -1 for an identifier that is not listed, which leaves the picker with
    // nothing selected.
    template_->setCurrentIndex(template_->findData(library.selectedTemplateID()));

    // A failure from the latest attempt comes before the "Deleted" text, even when an earlier
    // attempt succeeded.
    if (forgetFailure_) {
        forgetRow_->setDescription(*forgetFailure_);
        forgetRow_->descriptionLabel()->setTone(core::theme::palette::warning);
    } else {
        forgetRow_->setDescription(voicesForgotten_
                                       ? QStringLiteral("Deleted. Nothing is remembered about anyone's voice.")
                                       : kForgetDescription);
        forgetRow_->descriptionLabel()->setTone(core::theme::palette::mutedText);
    }
}

void TranscriptionSettingsCard::confirmForgetVoices() {
    // Asking again replaces a box that is still there. The pointer is a QPointer, so it turns null
    // by itself once a closed box has been deleted.
    if (forgetBox_) forgetBox_->deleteLater();
    auto* box = new QMessageBox(&page_);
    forgetBox_ = box;
    box->setObjectName(QStringLiteral("forgetVoicesConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Forget all voices?"));
    box->setText(QStringLiteral("Forget all voices?"));
    box->setInformativeText(QStringLiteral("Quillmere will stop recognising anyone until you name them again."));
    QPushButton* forget = box->addButton(QStringLiteral("Forget all voices"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    forget->setObjectName(QStringLiteral("forgetAllVoices"));
    for (QPushButton* b : {forget, cancel}) b->setAccessibleName(b->text());
    // Both Enter and Escape lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // With custom buttons the result code of finished does not name the choice, so the clicked
    // button is compared instead. The box still exists here, since deletion on close is deferred
    // to the event loop.
    connect(box, &QMessageBox::finished, this, [this, box, forget] {
        if (box->clickedButton() == forget) forgetVoices();
    });
    // Returns at once; the answer arrives later through the finished handler above.
    box->open();
}

void TranscriptionSettingsCard::forgetVoices() {
    // An empty result means success, and it also clears the failure of an earlier attempt.
    forgetFailure_ = state_.voices().forgetAllVoices();
    // Once true this stays true. After a success and then a failure the row shows the failure; a
    // further success brings back the "Deleted" text.
    voicesForgotten_ = voicesForgotten_ || !forgetFailure_;
    refresh();
}

}  // namespace ui::settings
