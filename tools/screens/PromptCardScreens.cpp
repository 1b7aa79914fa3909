// The prompt cards as the panel shows them in the corner of the screen: a
// detection with an application's icon and one with the symbol, a meeting
// that looks finished with its countdown, the three device-access prompts and
// a stack of three.
#include "Screens.h"

#include "DemoLibrary.h"
#include "app/notifications/PanelNotification.h"
#include "core/Clock.h"
#include "ui/common/Look.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/PromptCardColumn.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

namespace screens {

namespace {

using app::PanelNotification;
using Answer = PanelNotification::Answer;

// The identifier decides which icon the card can find: the one DemoInstalledApp installs has a
// desktop entry, while the others leave it to the symbol.
PanelNotification detectionPrompt(const QString& bundleID, const QString& name) {
    return PanelNotification::detection(
        {{bundleID, name, meetings::DetectionKind::meeting}, demo::fixedNow(), std::nullopt, false});
}

// The device name is put behind the common prefix, which gives each card an identifier of its own.
// The one text fills two fields, and the values go in by position, so they must follow the order
// of the fields in PanelNotification.
PanelNotification devicePrompt(const QString& device, const QString& title, const QString& text,
                               const QString& symbol) {
    return {PanelNotification::kSyncDevicePrefix + device,
            PanelNotification::Kind::syncDevice,
            title,
            text,
            text,
            std::nullopt,
            symbol,
            {{QStringLiteral("Review"), Answer::open, true}},
            Answer::open,
            Answer::ignore,
            std::nullopt};
}

// The three device cards carry different names, D1 to D3, so any of them could stand in one stack
// without sharing an identifier.
PanelNotification revokedDevice() {
    return devicePrompt(QStringLiteral("D1"), QStringLiteral("A removed device is asking again"),
                        QStringLiteral("Approve it only if you removed it by mistake."),
                        QStringLiteral("exclamationmark.shield"));
}
PanelNotification syncingDevice() {
    return devicePrompt(QStringLiteral("D2"), QStringLiteral("A device wants to sync your notes"),
                        QStringLiteral("Turn sync on here to set up the vault and let it in."),
                        QStringLiteral("laptopcomputer"));
}
PanelNotification otherDevice() {
    return devicePrompt(QStringLiteral("D3"), QStringLiteral("A device wants access to your notes"),
                        QStringLiteral("Approve it to let it read and sync your notes."),
                        QStringLiteral("laptopcomputer"));
}

// The end lies 42 seconds after the demo's now. panelScreen() holds its clock at that same now, so
// the countdown has 42 seconds left on every run.
PanelNotification endedPrompt() {
    return PanelNotification::meetingEnded(QStringLiteral("Quarterly budget review"),
                                           demo::fixedNow().addingSeconds(42));
}

// A demo application installed for the picture: its desktop entry and icon in
// a folder of its own on XDG_DATA_DIRS while the picture is taken.
class DemoInstalledApp {
public:
    // Serves as the name of the desktop entry's file and as the identifier in the detection. The
    // two have to match for the icon to be found.
    static inline const QString kBundleID = QStringLiteral("org.quillmere.demo.Huddle");

    // Reads the old value of the variable before the body replaces it, and the destructor puts it
    // back. The variable belongs to the whole process, so two of these objects must not overlap
    // except strictly nested.
    DemoInstalledApp() : saved_(qgetenv("XDG_DATA_DIRS")) {
        // The folder has to exist first, since opening a file for writing does not create the
        // folders above it.
        QDir(dir_.path()).mkpath(QStringLiteral("applications"));
        QImage icon(128, 128, QImage::Format_ARGB32_Premultiplied);
        icon.fill(Qt::transparent);
        {
            // The painter has a scope of its own, so that it has finished with the image before
            // the image is saved.
            QPainter p(&icon);
            p.setRenderHint(QPainter::Antialiasing);
            QLinearGradient fill(0, 0, 0, 128);
            fill.setColorAt(0, QColor(0x3B, 0x9C, 0x6E));
            fill.setColorAt(1, QColor(0x1F, 0x6E, 0x4C));
            p.setBrush(fill);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(QRectF(4, 4, 120, 120), 28, 28);
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(26, 42, 52, 44), 10, 10);
            // A camera's lens beside its body: the short side at x 84 runs from y 56 to 72 and the
            // long one at x 104 from 44 to 84. Both are centred on y 64, as is the body from 42 to
            // 86.
            QPainterPath lens;
            lens.moveTo(84, 56);
            lens.lineTo(104, 44);
            lens.lineTo(104, 84);
            lens.lineTo(84, 72);
            lens.closeSubpath();
            p.drawPath(lens);
        }
        // The full path goes into the Icon line, so the picture does not depend on the desktop's
        // icon theme.
        const QString iconPath = dir_.path() + QStringLiteral("/huddle.png");
        icon.save(iconPath);
        QFile entry(dir_.path() + QStringLiteral("/applications/") + kBundleID + QStringLiteral(".desktop"));
        if (entry.open(QIODevice::WriteOnly))
            entry.write("[Desktop Entry]\nType=Application\nName=Huddle\nIcon=" + iconPath.toUtf8() + "\n");
        // Replaces the value and does not add to it, so applications installed under the system's
        // data folders are not found there meanwhile. The reset after it keeps an earlier lookup
        // from answering for the new folder.
        qputenv("XDG_DATA_DIRS", dir_.path().toUtf8());
        ui::shell::AppIcon::resetForTests();
    }
    ~DemoInstalledApp() {
        // If the variable was not set before, it comes back empty, which the XDG rules treat like
        // unset.
        qputenv("XDG_DATA_DIRS", saved_);
        ui::shell::AppIcon::resetForTests();
    }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

// The cards over a plain desktop, in the corner where the panel sits.
QImage panelScreen(const std::vector<PanelNotification>& newestFirst, bool hoverNewest = false) {
    // Nobody advances this clock, so a countdown stands still however long the cards take to
    // settle.
    core::VirtualClock clock(demo::fixedNow());
    ui::shell::PromptCardColumn column([](const PanelNotification&, Answer) {}, clock, true);
    column.setCards(newestFirst);
    column.resize(column.sizeHint());
    column.show();
    settle();  // the cards have come in
    // The one picture that asks for this has a single card, so the last card is that card.
    if (hoverNewest && !column.cards().isEmpty()) column.cards().back()->setHoveredNow(true);
    const QImage cards = grab(column);

    QImage out(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    out.fill(ui::common::color(core::theme::palette::background));
    QPainter p(&out);
    // The column keeps 16 pixels from the right and bottom edges and grows upwards: a column 300
    // high starts 316 above the lower edge.
    p.drawImage(QPoint(kWidth - cards.width() - 16, kHeight - cards.height() - 16), cards);
    return out;
}

}  // namespace

std::vector<Screen> promptCardScreens() {
    return {
        {QStringLiteral("prompt-detection-app-icon"),
         [] {
             // Stays installed until the picture has been made, because the returned image is
             // complete before this object is destroyed.
             DemoInstalledApp installed;
             return panelScreen({detectionPrompt(DemoInstalledApp::kBundleID, QStringLiteral("Huddle"))});
         }},
        {QStringLiteral("prompt-detection-symbol"),
         [] { return panelScreen({detectionPrompt(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"))}, true); }},
        {QStringLiteral("prompt-meeting-ended"), [] { return panelScreen({endedPrompt()}); }},
        {QStringLiteral("prompt-device-revoked"), [] { return panelScreen({revokedDevice()}); }},
        {QStringLiteral("prompt-device-wants-sync"), [] { return panelScreen({syncingDevice()}); }},
        {QStringLiteral("prompt-device-access"), [] { return panelScreen({otherDevice()}); }},
        {QStringLiteral("prompt-stack"),
         [] {
             return panelScreen({otherDevice(), endedPrompt(),
                                 detectionPrompt(QStringLiteral("com.microsoft.teams"), QStringLiteral("Teams"))});
         }},
    };
}

}  // namespace screens
