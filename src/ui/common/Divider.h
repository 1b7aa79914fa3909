#pragma once
// A one-pixel rule in the theme's divider colour, read when it paints, so it
// follows a change of appearance.
#include <QWidget>

namespace ui::common {

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui::common
