/*
 * Shows one sync state at a time on a settings card and passes the user's presses to callbacks.
 * The constructor creates the rows for all states up front; show() then takes a model and decides
 * from it what is visible, what it says and which buttons are busy. A press on an action button
 * goes the other way: the button disables itself and calls its action, and only a later show()
 * enables it again. So the owner has to call show() after such a press, also when the action
 * failed or did nothing.
 */
#include "ui/settings/SyncCard.h"

#include "core/Clock.h"
#include "core/RelativeTime.h"
#include "ui/common/BusyIndicator.h"
#include "ui/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

namespace palette = core::theme::palette;
using Status = SyncCardModel::Status;

// The recovery link: a flat accent button set in like a footnote, across the card.
QWidget* recoveryLinkLine(SettingsButton* link) {
    auto* line = new QWidget;
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(42, 0, 0, 10);
    layout->addWidget(link);
    layout->addStretch(1);
    return line;
}

}  // namespace

// There is no note for a count below 1, or when this computer can't approve requests. So 3 devices
// with false give nullopt, 1 with true gives the singular sentence, and 3 with true give "3
// devices are waiting for you to let them in."
std::optional<QString> pendingApprovalNote(int pendingDevices, bool canApproveSyncRequests) {
    if (pendingDevices < 1 || !canApproveSyncRequests) return std::nullopt;
    if (pendingDevices == 1) return QStringLiteral("1 device is waiting for you to let it in.");
    return QString::number(pendingDevices) + QStringLiteral(" devices are waiting for you to let them in.");
}

// Counts below 1 give no line, so the caller can use the result itself to decide whether to show
// it.
std::optional<QString> unreadableRecordsLine(int count) {
    if (count < 1) return std::nullopt;
    if (count == 1) return QStringLiteral("1 note from your other devices couldn't be read.");
    return QString::number(count) + QStringLiteral(" notes from your other devices couldn't be read.");
}

// As a child of the section, this object is deleted with it. Rows are added in the order they
// appear on the card, and lines() reads them back in that order, so moving an add() call moves the
// row.
SyncCard::SyncCard(SettingsSection& section, core::Clock& clock, Actions actions)
    : QObject(&section),
      section_(section),
      clock_(clock),
      actions_(std::move(actions)) {
    SettingsCard* card = section_.card();

    // Each callback is tested before the call, so an owner may leave some of them empty.
    syncNow_ = actionButton(QStringLiteral("Sync now"), false, [this] {
        if (actions_.syncNow) actions_.syncNow();
    });
    upToDate_ =
        statusRowWith(QStringLiteral("checkmark.circle"), QStringLiteral("Notes are synced"), {}, syncNow_.button);
    upToDate_->controls()->addWidget(syncNow_.spinner);
    retrying_ = statusRowWith(QStringLiteral("arrow.clockwise"), QStringLiteral("Sync will retry"), {}, nullptr);
    syncing_ = statusRowWith(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Syncing…"), {},
                             new ui::common::BusyIndicator(14));

    // The device is read from model_ at the time of the press, so it is the one from the latest
    // show(). Without one the press calls nothing.
    turnOn_ = actionButton(QStringLiteral("Turn on"), true, [this] {
        if (actions_.turnOn && model_.wantsSyncDevice) actions_.turnOn(*model_.wantsSyncDevice);
    });
    turnOnRow_ = statusRowWith(QStringLiteral("laptopcomputer.and.iphone"), QStringLiteral("Turn on sync?"),
                               QStringLiteral("Your other device asked to sync your notes. Add a recovery "
                                              "passphrase below afterwards if you want one."),
                               turnOn_.button);
    turnOnRow_->controls()->addWidget(turnOn_.spinner);
    createVault_ = actionButton(QStringLiteral("Enable sync"), true, [this] {
        if (actions_.createVault) actions_.createVault();
    });
    notSetUp_ = statusRowWith(QStringLiteral("lock.open"), QStringLiteral("Sync isn't set up"),
                              QStringLiteral("Encrypt your notes and keep them on every device."), createVault_.button);
    notSetUp_->controls()->addWidget(createVault_.spinner);

    requestAccess_ = actionButton(QStringLiteral("Enable sync"), true, [this] {
        if (actions_.requestAccess) actions_.requestAccess();
    });
    askToJoin_ = statusRowWith(QStringLiteral("hourglass"), QStringLiteral("Sync this computer's notes too?"),
                               QStringLiteral("Sync is already on for another device. Including this computer "
                                              "uploads its notes too, encrypted here first - so it is this "
                                              "computer's call. That device then approves it."),
                               requestAccess_.button);
    askToJoin_->controls()->addWidget(requestAccess_.spinner);
    joining_ = statusRowWith(QStringLiteral("hourglass"), QStringLiteral("Syncing shortly…"),
                             QStringLiteral("Your other device is handing this computer the key. It starts syncing "
                                            "on its own - enabling sync there already permitted it."),
                             new ui::common::BusyIndicator(14));

    requestAgain_ = actionButton(QStringLiteral("Request access again"), true, [this] {
        if (actions_.requestAccessAgain) actions_.requestAccessAgain();
    });
    removed_ = statusRowWith(QStringLiteral("xmark.shield"), QStringLiteral("This device was removed"), {},
                             requestAgain_.button);
    removed_->controls()->addWidget(requestAgain_.spinner);

    // Waiting on the user's word about trust.
    approverMatches_ = actionButton(QStringLiteral("They match"), true, [this] {
        if (actions_.approverMatches) actions_.approverMatches();
    });
    approverDiffers_ = pressButton(QStringLiteral("They don't match"), false, [this] {
        if (actions_.approverDiffers) actions_.approverDiffers();
    });
    checkApprover_ = statusRowWith(QStringLiteral("exclamationmark.shield"), QStringLiteral("Compare fingerprints"), {},
                                   approverMatches_.button);
    checkApprover_->controls()->addWidget(approverDiffers_);
    checkApprover_->controls()->addWidget(approverMatches_.spinner);
    approverPrints_ = card->add(new Footnote);
    keyRefused_ =
        statusRowWith(QStringLiteral("xmark.shield"), QStringLiteral("This computer didn't take the key"), {}, nullptr);
    setUpAgain_ = actionButton(QStringLiteral("Set up again"), true, [this] {
        if (actions_.setUpAgain) actions_.setUpAgain();
    });
    resetElsewhere_ =
        statusRowWith(QStringLiteral("arrow.clockwise"), QStringLiteral("Sync was reset on another device"),
                      QStringLiteral("Your notes here are unchanged. Set sync up again to keep syncing "
                                     "them."),
                      setUpAgain_.button);
    resetElsewhere_->controls()->addWidget(setUpAgain_.spinner);

    // The lines under the status row; each shows in the states that have it.
    unreadable_ = card->add(new Footnote({}, Footnote::Tone::warning));
    device_ = card->add(new Footnote);
    enableError_ = card->add(new Footnote({}, Footnote::Tone::warning));
    checking_ = card->add(new Footnote(QStringLiteral(
        "Checking again every few seconds - if you set sync up elsewhere, this will catch up on its own.")));
    // recoverLink_ is the whole line with its inset, not just the button, so hiding it leaves no
    // empty gap.
    auto* recover = new SettingsButton(QStringLiteral("Use a recovery passphrase instead"), palette::accent,
                                       SettingsButton::Style::link);
    recoverLink_ = card->add(recoveryLinkLine(recover));
    rerequestError_ = card->add(new Footnote({}, Footnote::Tone::warning));

    // The enrolled block.
    devicesDivider_ = card->add(rowDivider());
    auto* manageDevices = new SettingsButton(QStringLiteral("Manage"), palette::accent, SettingsButton::Style::link);
    // Both links read "Manage"; the accessible description tells them apart for assistive
    // technology.
    manageDevices->setAccessibleDescription(QStringLiteral("Devices"));
    devices_ = card->add(new SettingsRow(QStringLiteral("laptopcomputer.and.iphone"), QStringLiteral("Devices"),
                                         QStringLiteral("See everything that can read your notes, and remove what "
                                                        "shouldn't."),
                                         manageDevices));
    waiting_ = card->add(new Footnote);
    waiting_->label()->setTone(palette::alert);
    delivery_ = card->add(new Footnote({}, Footnote::Tone::warning));
    recoveryDivider_ = card->add(rowDivider());
    auto* manageRecovery = new SettingsButton(QStringLiteral("Manage"), palette::accent, SettingsButton::Style::link);
    manageRecovery->setAccessibleDescription(QStringLiteral("Recovery passphrase"));
    recovery_ = card->add(new SettingsRow(QStringLiteral("key"), QStringLiteral("Recovery passphrase"),
                                          QStringLiteral("Add or remove the way back in if you lose every device."),
                                          manageRecovery));
    offerError_ = card->add(new Footnote({}, Footnote::Tone::warning));

    // These links are connected directly and not through pressButton, because nothing in show()
    // would enable them again after a press.
    connect(recover, &QPushButton::clicked, this, [this] {
        if (actions_.showRecover) actions_.showRecover();
    });
    connect(manageDevices, &QPushButton::clicked, this, [this] {
        if (actions_.showDevices) actions_.showDevices();
    });
    connect(manageRecovery, &QPushButton::clicked, this, [this] {
        if (actions_.showRecoverySettings) actions_.showRecoverySettings();
    });
    // Applies the initial model. Without it the rows of all states would appear together until the
    // first call from outside.
    show(model_);
}

SettingsRow* SyncCard::statusRowWith(const QString& symbol, const QString& title, const QString& description,
                                     QWidget* control) {
    return section_.card()->add(new SettingsRow(symbol, title, description, control));
}

SettingsButton* SyncCard::pressButton(const QString& label, bool prominent, std::function<void()> press) {
    auto* button = new SettingsButton(label, palette::accent,
                                      prominent ? SettingsButton::Style::bordered : SettingsButton::Style::link);
    // Disabled at once, so a second press before the page marks the action
    // busy starts nothing.
    connect(button, &QPushButton::clicked, this, [button, press = std::move(press)] {
        // Disabling comes before the action, since the action may call show() right away and its
        // setBusy must have the last word.
        button->setEnabled(false);
        press();
    });
    return button;
}

// Both widgets come back without a parent, so the caller must place each of them in a row.
SyncCard::ActionButton SyncCard::actionButton(const QString& label, bool prominent, std::function<void()> press) {
    ActionButton action;
    action.button = pressButton(label, prominent, std::move(press));
    action.spinner = new ui::common::BusyIndicator(14);
    // Hidden explicitly, or it would appear together with its row.
    action.spinner->hide();
    return action;
}

void SyncCard::setBusy(const ActionButton& action, bool busy) {
    // With busy false this also undoes the disabling done by pressButton, even if the action never
    // became busy.
    action.button->setEnabled(!busy);
    action.button->setVisible(!busy);
    action.spinner->setVisible(busy);
}

void SyncCard::show(SyncCardModel model) {
    // Stored first, because the Turn on handler reads it later and m below refers to the stored
    // copy.
    model_ = std::move(model);
    const SyncCardModel& m = model_;
    using Reason = syncing::SyncWait::Reason;
    const bool waitingStatus = m.status == Status::awaitingApproval;
    // A wait reason left over in another status is ignored, so the trust rows can show only while
    // waiting for approval.
    const Reason reason = waitingStatus ? m.wait.reason : Reason::none;
    // The reasons tested here take a row of their own and rule out awaiting; the rest count as
    // plain waiting. With olderKey, refused is true and awaiting false, so keyRefused_ shows and
    // neither askToJoin_ nor joining_ does.
    const bool checking = reason == Reason::confirmApprover;
    const bool refused = reason == Reason::untrustedKey || reason == Reason::olderKey;
    const bool reset = reason == Reason::resetElsewhere;
    // Waiting for approval, not on a question about trust.
    const bool awaiting = waitingStatus && !checking && !refused && !reset;
    const bool pending = m.status == Status::pendingEnrollment;
    const bool revoked = m.status == Status::revoked;

    upToDate_->setVisible(m.status == Status::upToDate);
    // The phrase is worked out against the clock at this moment and doesn't age by itself; it
    // takes another show() to move it on.
    upToDate_->setDescription(
        QStringLiteral("Last checked ") +
        core::RelativeTime::phrase(m.checkedAt, clock_.now(), core::RelativeTime::Style::abbreviated) +
        QLatin1Char('.'));
    retrying_->setVisible(m.status == Status::retrying);
    retrying_->setDescription(m.retryMessage);
    // The off status has no row of its own and looks like syncing.
    syncing_->setVisible(m.status == Status::off || m.status == Status::syncing);
    turnOnRow_->setVisible(pending && m.wantsSyncDevice);
    notSetUp_->setVisible(pending && !m.wantsSyncDevice);
    askToJoin_->setVisible(awaiting && !m.hasAskedForSyncAccess);
    joining_->setVisible(awaiting && m.hasAskedForSyncAccess);
    checkApprover_->setVisible(checking);
    checkApprover_->setDescription(m.wait.sentence);
    approverPrints_->setVisible(checking);
    // at(0) needs a non-empty label, hence the test. Label "work laptop", fingerprint AB12 and own
    // key CD34 give "Work laptop sent the key. Its fingerprint: AB12. This computer's: CD34."
    // Without an own key the last sentence drops out.
    approverPrints_->setText(
        (m.approverLabel.isEmpty() ? QStringLiteral("The other device")
                                   : m.approverLabel.at(0).toUpper() + m.approverLabel.mid(1)) +
        QStringLiteral(" sent the key. Its fingerprint: ") + m.wait.fingerprint +
        (m.keyFingerprint.isEmpty() ? QString() : QStringLiteral(". This computer's: ") + m.keyFingerprint) +
        QLatin1Char('.'));
    keyRefused_->setVisible(refused);
    keyRefused_->setDescription(m.wait.sentence);
    resetElsewhere_->setVisible(reset);
    removed_->setVisible(revoked);
    removed_->setDescription(m.askedForAccess
                                 ? QStringLiteral("Approve this computer from a device that still has access.")
                                 : QStringLiteral("It stopped syncing. Your notes here are unchanged."));

    setBusy(syncNow_, m.busy.syncNow);
    setBusy(turnOn_, m.busy.turnOn);
    setBusy(createVault_, m.busy.createVault);
    setBusy(requestAccess_, m.busy.requestAccess);
    // Revoked after asking shows the spinner of the pending request instead of the button.
    setBusy(requestAgain_, m.busy.requestAccessAgain || m.askedForAccess);
    setBusy(approverMatches_, m.busy.answerApprover);
    // This button has no spinner of its own and is set by hand, from the same flag as "They
    // match", so giving one answer takes away the other as well.
    approverDiffers_->setEnabled(!m.busy.answerApprover);
    approverDiffers_->setVisible(!m.busy.answerApprover);
    setBusy(setUpAgain_, m.busy.setUpAgain);

    const std::optional<QString> unreadable = unreadableRecordsLine(m.unreadableRecords);
    unreadable_->setVisible((m.status == Status::upToDate || m.status == Status::retrying) && unreadable);
    unreadable_->setText(unreadable.value_or(QString()));

    // The conditions match those of setVisible below; in other states the old text stays but isn't
    // seen. For device D1 with key F2 the waiting text is "This computer is D1 (key F2)."
    if (pending && m.wantsSyncDevice) {
        device_->setText(QStringLiteral("It is ") + *m.wantsSyncDevice + QLatin1Char('.'));
    } else if (awaiting) {
        // With the key's fingerprint, to be matched on the device that lets this one in.
        // Until the key is known, the identifier alone.
        device_->setText(QStringLiteral("This computer is ") + m.deviceId +
                         (m.keyFingerprint.isEmpty() ? QString() : QStringLiteral(" (key ") + m.keyFingerprint + ')') +
                         QLatin1Char('.'));
    }
    device_->setVisible((pending && m.wantsSyncDevice) || awaiting);
    // This tests waitingStatus rather than awaiting, so an error also shows while a trust question
    // is open.
    enableError_->setVisible((pending || waitingStatus) && m.enableError);
    enableError_->setText(m.enableError.value_or(QString()));
    checking_->setVisible(pending);
    // This looks at askedForAccess, whereas the askToJoin_ and joining_ rows go by
    // hasAskedForSyncAccess. The two are separate fields, so the link can show under either row.
    recoverLink_->setVisible(pending || (awaiting && !m.askedForAccess));
    rerequestError_->setVisible(revoked && m.rerequestError);
    rerequestError_->setText(m.rerequestError.value_or(QString()));

    const std::optional<QString> note = pendingApprovalNote(m.pendingDevices, m.canApproveSyncRequests);
    // The delivery warning belongs to the waiting note, so with no device to report it isn't even
    // looked up.
    const std::optional<QString> warning = note ? app::settingsMessage(m.delivery) : std::nullopt;
    for (QWidget* w :
         {devicesDivider_, static_cast<QWidget*>(devices_), recoveryDivider_, static_cast<QWidget*>(recovery_)})
        w->setVisible(m.enrolled);
    waiting_->setVisible(m.enrolled && note);
    waiting_->setText(note.value_or(QString()));
    delivery_->setVisible(m.enrolled && warning);
    delivery_->setText(warning.value_or(QString()));
    // Unlike the lines above, this one doesn't depend on enrolled.
    offerError_->setVisible(m.syncOfferError.has_value());
    offerError_->setText(m.syncOfferError.value_or(QString()));
}

// The conditions in show() rule each other out, so at most one row is unhidden and the order here
// doesn't matter. isHidden gives the row's own state, also while the page is off screen. If no row
// is on show the result is nullptr.
SettingsRow* SyncCard::statusRow() const {
    for (SettingsRow* row : {upToDate_, retrying_, syncing_, turnOnRow_, notSetUp_, askToJoin_, joining_, removed_,
                             checkApprover_, keyRefused_, resetElsewhere_})
        if (!row->isHidden()) return row;
    return nullptr;
}

QStringList SyncCard::lines() const {
    QStringList out;
    QVBoxLayout* rows = section_.card()->rows();
    // Walking the layout gives display order. Items without a widget and hidden ones are skipped,
    // while dividers match no branch and add nothing.
    for (int i = 0; i < rows->count(); ++i) {
        QWidget* w = rows->itemAt(i)->widget();
        if (!w || w->isHidden()) continue;
        if (auto* row = qobject_cast<SettingsRow*>(w)) {
            out.append(row->title());
        } else if (auto* footnote = qobject_cast<Footnote*>(w)) {
            out.append(footnote->text());
        } else if (w == recoverLink_) {
            // recoverLink_ is a plain widget around the button, so the text has to come from its
            // child.
            out.append(w->findChild<SettingsButton*>()->text());
        }
    }
    return out;
}

}  // namespace ui::settings

#include "moc_SyncCard.cpp"  // meta-object code, compiled with this file
