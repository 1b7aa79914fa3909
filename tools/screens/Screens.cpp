#include "Screens.h"

#include "core/Clock.h"
#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/GhostGlyph.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace screens {

namespace {

using ui::common::color;
namespace palette = core::theme::palette;

void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// The look itself: the artwork, the ghost and the toolbar's controls in both states.
QImage lookSheet() {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(color(palette::background));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color(palette::text));
    p.setFont(ui::common::uiFont(16, QFont::DemiBold));
    p.drawPixmap(QPointF(24, 24), ui::common::Artwork::brandLockup(color(palette::text), 1.0));
    p.drawText(QPointF(24, 80), QStringLiteral("Symbols"));
    const QStringList names = {"magnifyingglass", "gearshape",     "person.2",          "plus",
                               "chevron.left",    "chevron.right", "xmark.circle.fill", "doc.text",
                               "lock.document",   "phone",         "TranscriptWave",    "BrandMark"};
    for (int i = 0; i < names.size(); ++i) {
        const QRectF cell(24 + (i % 6) * 104, 100 + (i / 6) * 90, 88, 76);
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::surfaceRaised));
        p.drawRoundedRect(cell, 8, 8);
        ui::common::Artwork::paint(p, QRectF(cell.center().x() - 14, cell.top() + 10, 28, 28), names[i],
                                   color(palette::text));
        p.setPen(color(palette::mutedText));
        p.setFont(ui::common::uiFont(10));
        p.drawText(cell.adjusted(2, 44, -2, -2), Qt::AlignHCenter | Qt::AlignTop, names[i]);
    }
    p.setPen(color(palette::text));
    p.setFont(ui::common::uiFont(16, QFont::DemiBold));
    p.drawText(QPointF(24, 320), QStringLiteral("Ghost"));
    ui::common::paintGhost(p, QRectF(24, 340, 100, 100), 100, true, color(palette::text));
    ui::common::paintGhost(p, QRectF(150, 340, 100, 100), 100, false, color(palette::text));
    ui::common::paintGhost(p, QRectF(270, 370, 20, 20), 13, false, color(palette::text));
    ui::common::paintGhost(p, QRectF(300, 370, 20, 20), 13, true, color(palette::text));
    p.drawText(QPointF(24, 490), QStringLiteral("Palette"));
    const core::theme::DynamicColor tokens[] = {palette::background,   palette::surface, palette::surfaceRaised,
                                                palette::rowHighlight, palette::text,    palette::mutedText,
                                                palette::accent,       palette::border,  palette::online,
                                                palette::warning,      palette::alert,   palette::tooltip};
    for (int i = 0; i < int(std::size(tokens)); ++i) {
        p.setPen(QPen(color(palette::border), 1));
        p.setBrush(color(tokens[i]));
        p.drawRoundedRect(QRectF(24 + i * 52, 510, 44, 44), 6, 6);
    }
    p.end();

    // The toolbar's controls, at rest and hovered.
    QWidget row;
    row.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&row);
    auto* search = new ui::common::IconButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search notes"));
    auto* hovered = new ui::common::IconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"));
    auto* ghost =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::ghost, QStringLiteral("New incognito note"));
    auto* note =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    auto* noteHovered =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    auto* disabled =
        new ui::common::CapsuleButton(ui::common::CapsuleButton::Content::plusAndText, QStringLiteral("New note"));
    disabled->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{search, hovered, ghost, note, noteHovered, disabled})
        layout->addWidget(w);
    layout->addStretch();
    row.resize(kWidth - 48, 48);
    row.show();
    settle();
    hovered->hover().setHoveringNow(true);
    noteHovered->hover().setHoveringNow(true);
    QPainter over(&image);
    over.drawImage(QPointF(24, 590), grab(row));
    return image;
}

// A tooltip as it shows under the search button.
QImage tooltipScreen() {
    core::VirtualClock clock;
    ui::common::TooltipController& tips = ui::common::TooltipController::shared();
    tips.setClock(clock);
    QWidget window;
    window.resize(kWidth, kHeight);
    window.setAutoFillBackground(true);
    auto* button =
        new ui::common::IconButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search notes"), &window);
    button->move(24, 24);
    ui::common::setTooltip(button, QStringLiteral("Search"), QStringLiteral("Ctrl+F"));
    window.show();
    settle();
    button->hover().setHoveringNow(true);
    QEnterEvent enter(QPointF(4, 4), button->mapToGlobal(QPointF(4, 4)), button->mapToGlobal(QPointF(4, 4)));
    QApplication::sendEvent(button, &enter);
    clock.advance(ui::common::TooltipController::kShowDelayMs);
    settle();
    QImage image = grab(window);
    if (QWidget* bubble = tips.bubbleWindow(); bubble && bubble->isVisible()) {
        QPainter p(&image);
        p.drawImage(window.mapFromGlobal(bubble->pos()), grab(*bubble));
    }
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    tips.setClock(core::Clock::system());
    return image;
}

}  // namespace

QImage grab(QWidget& widget) {
    settle();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage composed(const QImage& base, const QImage& overlay, QPoint at, bool dim) {
    QImage out = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    if (dim) p.fillRect(out.rect(), QColor(0, 0, 0, 70));
    if (at.x() < 0) at = QPoint((out.width() - overlay.width()) / 2, (out.height() - overlay.height()) / 3);
    p.drawImage(at, overlay);
    return out;
}

std::vector<Screen> allScreens() {
    return {
        {QStringLiteral("look"), lookSheet},
        {QStringLiteral("tooltip"), tooltipScreen},
    };
}

}  // namespace screens
