#pragma once
// Hover fills: a control follows whether the pointer is over it and fades its
// fill in and out over 0.12 s. The fill shows only while the control says it
// may (`enabled`), but the pointer is followed all the same, so enabling a
// control under a resting pointer shows the fill at once. Controls that act
// on a click also show the pointing hand (their own cursor).
#include <QColor>
#include <QObject>

class QVariantAnimation;
class QWidget;

namespace ui::common {

class HoverFade final : public QObject {
    Q_OBJECT
public:
    explicit HoverFade(QWidget* widget);

    bool hovering() const { return hovering_; }
    qreal progress() const { return progress_; }
    // `base` blended towards `fill` by the fade, when `enabled`; else `base`.
    QColor blend(const QColor& base, const QColor& fill, bool enabled) const;
    // Tests and screenshots: as if the pointer rested on it (no fade).
    void setHoveringNow(bool hovering);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(bool hovering);

    QWidget* widget_;
    QVariantAnimation* fade_;
    bool hovering_ = false;
    qreal progress_ = 0;
};

}  // namespace ui::common
