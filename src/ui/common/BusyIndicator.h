#pragma once
// A small indeterminate progress indicator: a ring of ticks turning while it
// is shown, in the muted text colour.
#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace ui::common {

class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter_, diameter_}; }
    // Ticks in this colour instead of the muted text colour (e.g. white on a filled button).
    void setTickColor(const QColor& color) {
        tickColor_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int phase_ = 0;
    std::optional<QColor> tickColor_;
    QVariantAnimation* spin_;
};

}  // namespace ui::common
