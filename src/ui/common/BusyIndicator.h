#pragma once
// A small indeterminate progress indicator: a ring of ticks turning while it
// is shown, in the muted text colour.
#include <QWidget>

class QVariantAnimation;

namespace ui::common {

class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    int phase_ = 0;
    QVariantAnimation* spin_;
};

}  // namespace ui::common
