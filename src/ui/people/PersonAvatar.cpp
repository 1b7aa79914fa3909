/*
 * Draws a person as a circle holding their photo, or their initials while the photo is null, both
 * for the widget and for a delegate that paints its own rows. The widget asks its loader when a
 * source is set and again each time photoReady names its address, so a photo that arrives late
 * replaces the initials.
 */
#include "ui/people/PersonAvatar.h"

#include "ui/common/Look.h"
#include "ui/people/PersonText.h"
#include "ui/people/PhotoLoader.h"

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace ui::peopleview {

bool isLoadablePhotoAddress(const QString& address) { return QUrl(address).scheme() == QLatin1String("https"); }

void paintPersonAvatar(QPainter& painter, const QRectF& rect, const QString& name, const QImage& photo) {
    // The clip, pen and font set below would otherwise stay on the caller's painter and cut off
    // what a row draws after its avatar.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(rect);
    painter.setClipPath(circle);
    if (!photo.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect, photo);
    } else {
        painter.fillPath(circle, common::color(common::palette::surfaceRaised));
        painter.setPen(common::color(common::palette::text));
        painter.setFont(common::uiFont(rect.height() * 0.4, QFont::DemiBold));
        painter.drawText(rect, Qt::AlignCenter, personInitials(name));
    }
    painter.restore();
}

PersonAvatar::PersonAvatar(const QString& name, int size, QWidget* parent) : QWidget(parent), name_(name) {
    setFixedSize(size, size);
    setAccessibleName(name);
}

void PersonAvatar::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    setAccessibleName(name);
    update();
}

void PersonAvatar::setPhoto(const QImage& photo) {
    photo_ = photo;
    update();
}

void PersonAvatar::setPhotoSource(PhotoLoader* loader, const QString& address) {
    // Setting the same source again keeps the current photo instead of dropping it and asking
    // anew.
    if (loader == loader_ && address == photoAddress_) return;
    // Without this, a replaced loader's signals would still make the avatar ask again.
    if (loader_) disconnect(loader_, nullptr, this, nullptr);
    loader_ = loader;
    photoAddress_ = address;
    photo_ = {};
    if (loader_) {
        connect(loader_, &PhotoLoader::photoReady, this, [this](const QString& ready) {
            if (ready == photoAddress_) askForPhoto();
        });
    }
    askForPhoto();
    update();
}

void PersonAvatar::askForPhoto() {
    if (!loader_ || photoAddress_.isEmpty()) return;
    // The size is in device pixels: 28 wide at a ratio of 1.5 asks for 42.
    const QImage photo = loader_->photo(photoAddress_, qRound(width() * devicePixelRatioF()));
    if (!photo.isNull()) setPhoto(photo);
}

QString PersonAvatar::initials() const { return personInitials(name_); }

void PersonAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPersonAvatar(p, QRectF(rect()), name_, photo_);
}

}  // namespace ui::peopleview

#include "moc_PersonAvatar.cpp"
