#pragma once
// A pill that acts on a click: the capsule of Pill with its items, as a tool
// button (a menu's label, or a popover's anchor), with the hover fill and the
// keyboard focus ring. No menu indicator: the pill draws its own chevron.
#include "ui/sessiondetail/PillsRow.h"

#include <QToolButton>

namespace ui::sessiondetail {

class PillButton final : public QToolButton {
    Q_OBJECT
public:
    explicit PillButton(QWidget* parent = nullptr);

    void setItems(std::vector<Pill::Item> items);
    const std::vector<Pill::Item>& items() const { return items_; }
    // The texts in order, joined by spaces; also the accessible name.
    QString pillText() const;
    ui::common::HoverFade& hover() { return *hover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    std::vector<Pill::Item> items_;
    ui::common::HoverFade* hover_;
    bool keyboardFocus_ = false;
};

}  // namespace ui::sessiondetail
