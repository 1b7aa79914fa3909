/*
 * Draws a sheet of devices from a small set of state: the device list, the identifiers being
 * worked on, one pending confirmation and one error text. A tap that has an effect changes that
 * state and then rebuilds the rows, so a row is never patched in place. Approving and removing
 * both go through one path that marks the device as working, starts a coroutine, takes its outcome
 * back and then asks for a reload. The reloaded list comes in from outside and triggers another
 * rebuild.
 */
#include "ui/settings/SyncDevicesView.h"

#include "core/DescribedError.h"
#include "core/RelativeTime.h"
#include "ui/common/Artwork.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/settings/SettingsParts.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ui::settings {

namespace palette = core::theme::palette;

// Holds the coroutine outside the sheet so that it can outlive it. The parameters are taken by
// value, so the coroutine's frame keeps its own copies of the identifier and both callables after
// run() has returned or the sheet is gone.
struct SyncDevicesTasks {
    static QCoro::Task<> operation(QPointer<SyncDevicesView> sheet, QString deviceId,
                                   std::function<QCoro::Task<>()> run, std::function<QCoro::Task<>()> refresh) {
        // The text is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the refresh still has to be awaited afterwards.
        std::optional<QString> failure;
        try {
            // The call itself is inside the try too, so an operation that throws before its first
            // suspension is reported like one that fails later.
            co_await run();
        } catch (...) {
            failure = core::describe(std::current_exception());
        }
        // The sheet may have been destroyed while the operation was suspended; the QPointer is
        // then null and only the refresh still runs. The row stops working before the reload, so
        // until the new list arrives it shows the old entry with its buttons back.
        if (sheet) sheet->operationEnded(deviceId, failure);
        // The list is reloaded after every operation, successful or not.
        if (refresh) co_await refresh();
    }
};

namespace {

// A device's row: a raised rounded tile.
class DeviceRowTile final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is looked up at each paint instead of being stored, so a repaint is enough to
    // pick up a changed palette.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::common::color(palette::surfaceRaised));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The device's symbol in the muted colour, 18 wide.
class DeviceSymbol final : public QWidget {
public:
    // The fixed square keeps the text column of each row starting at the same place, whichever
    // symbol is drawn.
    explicit DeviceSymbol(QString symbol) : symbol_(std::move(symbol)) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        ui::common::Artwork::paint(p, QRectF(rect()), symbol_, ui::common::color(palette::mutedText));
    }

private:
    QString symbol_;
};

}  // namespace

// The clock is kept by reference and must outlive the sheet. The rows are built last because that
// step uses both labels and the row layout and measures the finished column.
SyncDevicesView::SyncDevicesView(std::vector<syncing::DeviceInfo> devices, Actions actions, core::Clock& clock,
                                 QWidget* parent)
    : QDialog(parent),
      devices_(std::move(devices)),
      actions_(std::move(actions)),
      clock_(clock),
      empty_(new ToneLabel(QStringLiteral("No devices yet."), 12, QFont::Normal, palette::mutedText)),
      rows_(new QVBoxLayout),
      errorLine_(new ToneLabel({}, 11, QFont::Normal, palette::warning)) {
    auto* stack = sheetColumn(
        *this, QStringLiteral("syncDevices"), QStringLiteral("Devices"),
        QStringLiteral("Everything signed in to your account. The ones with access can read every note."), 460);
    stack->addWidget(empty_);
    rows_->setSpacing(6);
    rows_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(rows_);
    errorLine_->setWordWrap(true);
    stack->addWidget(errorLine_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* done = new SettingsButton(QStringLiteral("Done"), palette::mutedText, SettingsButton::Style::link);
    bottom->addWidget(done);
    stack->addLayout(bottom);
    // Done only reports the press; the sheet does not close itself, so without an onDismiss action
    // nothing happens.
    connect(done, &QPushButton::clicked, this, [this] {
        if (actions_.onDismiss) actions_.onDismiss();
    });
    // palette() is the widget's own function while palette::background names the namespace alias.
    // Both work here because a name before :: is looked up only among namespaces and types.
    QPalette p = palette();
    p.setColor(QPalette::Window, ui::common::color(palette::background));
    setPalette(p);
    rebuildRows();
}

// Confirmations and running work are kept by device identifier, not by position, so they stay with
// their device when the new list has another order. The error text is left standing as well.
void SyncDevicesView::setDevices(std::vector<syncing::DeviceInfo> devices) {
    devices_ = std::move(devices);
    rebuildRows();
}

// Rebuilds so that a comparison already open picks up the new fingerprint.
void SyncDevicesView::setOwnFingerprint(QString fingerprint) {
    ownFingerprint_ = std::move(fingerprint);
    rebuildRows();
}

// The match is exact and case-sensitive: "ios" gives the phone, while "iOS" or a missing platform
// falls through to the question mark.
QString SyncDevicesView::icon(const syncing::DeviceInfo& device) {
    const QString platform = device.platform.value_or(QString());
    if (platform == QStringLiteral("ios")) return QStringLiteral("iphone");
    if (platform == QStringLiteral("macos")) return QStringLiteral("laptopcomputer");
    if (platform == QStringLiteral("linux")) return QStringLiteral("computer");
    return QStringLiteral("questionmark.circle");
}

// At most one platform matches, so the order of the tests does not matter. A caller on "macos"
// becomes "Mac · this device".
QString SyncDevicesView::title(const syncing::DeviceInfo& device) {
    const QString platform = device.platform.value_or(QString());
    QString base = QStringLiteral("Unknown device");
    if (platform == QStringLiteral("ios")) base = QStringLiteral("iPhone");
    if (platform == QStringLiteral("macos")) base = QStringLiteral("Mac");
    if (platform == QStringLiteral("linux")) base = QStringLiteral("Linux computer");
    return device.isCaller ? base + QStringLiteral(" \u00B7 this device") : base;
}

// The order of the tests decides. A removed device that asks again gets the warning even if it is
// also pending, and a pending one reads as waiting even if it is marked enrolled. The date of
// removal is left out when it is unknown.
QString SyncDevicesView::subtitle(const syncing::DeviceInfo& device, core::Date now) {
    if (device.previouslyRevoked) {
        if (!device.revokedAt) return QStringLiteral("\u26A0 You removed this device - it's asking for access again");
        return QStringLiteral("\u26A0 You removed this on ") + core::dayMonth(*device.revokedAt) +
               QStringLiteral(" - it's asking for access again");
    }
    if (device.pending) return QStringLiteral("Waiting to be approved");
    if (device.enrolled) {
        if (!device.lastSeen) return QStringLiteral("Has access");
        return QStringLiteral("Last seen ") +
               core::RelativeTime::phrase(*device.lastSeen, now, core::RelativeTime::Style::full);
    }
    return QStringLiteral("Device detected, sync not enabled");
}

// A second request for a device already at work is dropped, while other devices may run at the
// same time. The identifier is inserted before the coroutine starts because a QCoro task begins
// running at once and may end within this call; inserted afterwards, it would never be taken out
// and the row would spin on. Starting any operation clears the previous error.
void SyncDevicesView::run(const QString& deviceId, std::function<QCoro::Task<>()> operation) {
    if (!operation || working_.contains(deviceId)) return;
    working_.insert(deviceId);
    error_.reset();
    rebuildRows();
    SyncDevicesTasks::operation(QPointer<SyncDevicesView>(this), deviceId, std::move(operation), actions_.onRefresh);
}

// Success leaves the error alone, since the line is shared: if A fails while B is still running,
// B's success must not wipe A's message.
void SyncDevicesView::operationEnded(const QString& deviceId, const std::optional<QString>& failure) {
    if (failure) error_ = failure;
    working_.remove(deviceId);
    rebuildRows();
}

// The first tap arms the device, the second on the same one removes it. Tapping A and then B moves
// the question to B, and A's button reads "Remove" again. An open approval is dropped, so only one
// confirmation stands at a time.
void SyncDevicesView::removeTapped(const QString& deviceId) {
    confirmingApproval_.reset();
    if (confirmingRemoval_ == deviceId) {
        confirmingRemoval_.reset();
        // The action is copied into the lambda because actions_ goes away with the sheet, while
        // the operation may still be under way.
        run(deviceId, [remove = actions_.onRemove, deviceId] { return remove(deviceId); });
        return;
    }
    confirmingRemoval_ = deviceId;
    rebuildRows();
}

void SyncDevicesView::approveTapped(const QString& deviceId) {
    confirmingRemoval_.reset();
    confirmingApproval_ = deviceId;
    rebuildRows();
}

void SyncDevicesView::cancelApproval() {
    confirmingApproval_.reset();
    rebuildRows();
}

// Does nothing unless this device is the one being confirmed, is still in the list and has a
// fingerprint. The fingerprint is worked out again from the current list entry and passed along
// with the approval.
void SyncDevicesView::allowTapped(const QString& deviceId) {
    if (confirmingApproval_ != deviceId) return;
    const auto device = std::find_if(devices_.cbegin(), devices_.cend(),
                                     [&](const syncing::DeviceInfo& d) { return d.deviceId == deviceId; });
    // The conditional binds more loosely than &&, so both tests guard the call and the end
    // iterator is never dereferenced.
    const QString print = device != devices_.cend() && actions_.fingerprint ? actions_.fingerprint(*device) : QString();
    if (print.isEmpty()) return;
    confirmingApproval_.reset();
    run(deviceId, [approve = actions_.onApprove, deviceId, print] { return approve(deviceId, print); });
}

// Builds a row purely from the current state and returns it without a parent; rebuildRows() hands
// it to the layout, which takes it into the sheet.
QWidget* SyncDevicesView::makeRow(const syncing::DeviceInfo& device) {
    auto* row = new DeviceRowTile;
    row->setObjectName(QStringLiteral("device:") + device.deviceId);
    row->setAccessibleName(title(device));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(10);
    line->addWidget(new DeviceSymbol(icon(device)), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        new ToneLabel(title(device), 13, device.isCaller ? QFont::DemiBold : QFont::Normal, palette::text));
    // The time is read when the row is built, so a "Last seen" phrase stays as it is until the
    // next rebuild.
    auto* sub = new ToneLabel(subtitle(device, clock_.now()), 11, QFont::Normal,
                              device.pending ? palette::alert : palette::mutedText);
    sub->setWordWrap(true);
    texts->addWidget(sub);
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The font has to be set before the text is shortened, because the cut at 300 pixels is
    // measured with the label's own metrics. The middle is dropped so both ends stay readable, and
    // the tooltip keeps the full text.
    const auto addMono = [&](const QString& text, const QString& name) {
        auto* label = new ToneLabel(text, 9, QFont::Normal, palette::mutedText);
        QFont f = mono;
        f.setPixelSize(9);
        label->setFont(f);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setAccessibleName(name);
        label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, 300));
        label->setToolTip(text);
        texts->addWidget(label);
    };
    addMono(device.deviceId, QStringLiteral("Device identifier"));
    const QString print = actions_.fingerprint ? actions_.fingerprint(device) : QString();
    if (!print.isEmpty()) addMono(QStringLiteral("Key ") + print, QStringLiteral("Key fingerprint"));
    // Copied for the button handlers: `device` refers into devices_, which setDevices() replaces.
    const QString id = device.deviceId;
    // A remembered confirmation counts only while the device is still pending and has a
    // fingerprint. If a reload shows it as enrolled, the comparison disappears even though the
    // identifier is still stored.
    const bool confirming = confirmingApproval_ == id && device.pending && !print.isEmpty();
    if (confirming) {
        // Both fingerprints, before the vault key goes anywhere.
        auto* compare =
            new ToneLabel(QStringLiteral("Allow only if that device shows ") + print + QStringLiteral(" for itself.") +
                              (ownFingerprint_.isEmpty() ? QString()
                                                         : QStringLiteral(" This computer shows ") + ownFingerprint_ +
                                                               QStringLiteral(" - check that it sees the same.")),
                          11, QFont::Normal, palette::text);
        compare->setWordWrap(true);
        compare->setAccessibleName(QStringLiteral("Compare fingerprints"));
        compare->setAccessibleDescription(compare->text());  // what a screen reader reads out after the name
        texts->addWidget(compare);
    }
    line->addLayout(texts, 1);
    line->addSpacing(2);

    // The first case that fits wins. Running work hides the buttons, which keeps a second press
    // away, and the confirming case must come before the plain pending one because both hold then.
    // A device neither pending nor enrolled gets no control.
    if (working_.contains(id)) {
        line->addWidget(new ui::common::BusyIndicator(14), 0, Qt::AlignVCenter);
    } else if (device.isCaller) {
        // This computer cannot approve or remove itself.
    } else if (confirming) {
        auto* allow = new SettingsButton(QStringLiteral("Allow"), palette::accent);
        connect(allow, &QPushButton::clicked, this, [this, id] { allowTapped(id); });
        auto* cancel = new SettingsButton(QStringLiteral("Cancel"), palette::mutedText, SettingsButton::Style::link);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelApproval(); });
        line->addWidget(cancel, 0, Qt::AlignVCenter);
        line->addWidget(allow, 0, Qt::AlignVCenter);
    } else if (device.pending && !print.isEmpty()) {
        auto* approve = new SettingsButton(QStringLiteral("Approve"), palette::accent);
        connect(approve, &QPushButton::clicked, this, [this, id] { approveTapped(id); });
        line->addWidget(approve, 0, Qt::AlignVCenter);
    } else if (device.pending) {
        // Without both keys there is nothing to compare, so nothing to approve.
    } else if (device.enrolled) {
        auto* remove = new SettingsButton(
            confirmingRemoval_ == id ? QStringLiteral("Tap again") : QStringLiteral("Remove"), palette::warning);
        connect(remove, &QPushButton::clicked, this, [this, id] { removeTapped(id); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
    }
    return row;
}

void SyncDevicesView::rebuildRows() {
    // Old rows go after the event that asked for this (a row's own button may be running).
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Until it is deleted the old row is still a child of the sheet, so it is hidden now
            // or it would go on showing beside its replacement.
            w->hide();
            w->setObjectName(QString());  // no longer the device's row
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that does not delete the widget it
        // held.
        delete item;
    }
    for (const syncing::DeviceInfo& device : devices_) {
        QWidget* row = makeRow(device);
        rows_->addWidget(row);
        row->show();  // a child added to a sheet on show stays hidden otherwise
    }
    empty_->setVisible(devices_.empty());
    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));
    if (QLayout* stack = layout()) {
        // Forces the layout to take in the new rows before it is measured. The wrapped labels make
        // the height depend on the width, so the height is asked for at the current width where
        // the layout supports that. Fixing it lets the sheet grow and shrink with its rows.
        stack->activate();
        setFixedHeight(stack->hasHeightForWidth() ? stack->totalHeightForWidth(width())
                                                  : stack->totalSizeHint().height());
    }
}

void SyncDevicesView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Setting the palette below raises PaletteChange on this widget, not ApplicationPaletteChange,
    // so the handler does not trigger itself.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        QPalette p = palette();
        p.setColor(QPalette::Window, ui::common::color(palette::background));
        setPalette(p);
        update();
    }
}

}  // namespace ui::settings

#include "moc_SyncDevicesView.cpp"  // meta-object code, compiled with this file
