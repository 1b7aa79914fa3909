#pragma once
// A person's round picture: their photo when one has arrived, else their
// initials on a raised disc.
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QPainter;

namespace ui::peopleview {

class PhotoLoader;

// Whether a photo address may be fetched at all: https, exactly.
bool isLoadablePhotoAddress(const QString& address);

// Draws the avatar into the square `rect`, clipped to a circle.
void paintPersonAvatar(QPainter& painter, const QRectF& rect, const QString& name, const QImage& photo = {});

class PersonAvatar final : public QWidget {
    Q_OBJECT
public:
    PersonAvatar(const QString& name, int size, QWidget* parent = nullptr);

    void setName(const QString& name);
    void setPhoto(const QImage& photo);
    // Shows the photo at `address` once `loader` has it; the initials until then.
    void setPhotoSource(PhotoLoader* loader, const QString& address);
    QString initials() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void askForPhoto();

    QString name_;
    QImage photo_;
    QPointer<PhotoLoader> loader_;
    QString photoAddress_;
};

}  // namespace ui::peopleview
