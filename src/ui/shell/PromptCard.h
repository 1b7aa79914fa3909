#pragma once
// One prompt card: the application's icon (or the prompt's symbol), the brand
// lockup and a close button, the title and message, the live countdown of a
// meeting that is about to stop, and one capsule per action. Every click ends
// in the one answering callback with the card's prompt and one answer; taking
// the card away is the panel's work.
#include "app/notifications/PanelNotification.h"
#include "core/Date.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;

namespace core {
class Clock;
}

namespace ui::shell {

namespace card_parts {
class CardActionButton;
}

using CardAnswer = std::function<void(const app::PanelNotification&, app::PanelNotification::Answer)>;

class PromptCard final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;  // the column's 320 less its padding on both sides
    static constexpr qreal kRadius = 12;
    static constexpr qreal kDimmedCloseOpacity = 0.55;

    PromptCard(const app::PanelNotification& notification, CardAnswer onAnswer, core::Clock& clock,
               QWidget* parent = nullptr);
    ~PromptCard() override;

    const app::PanelNotification& notification() const { return notification_; }
    // Shows a changed prompt with the same id in place.
    void setNotification(const app::PanelNotification& notification);

    // "Stopping in 0:42", or "Stopping now…" once the deadline is reached.
    static QString countdownText(core::Date now, core::Date deadline);
    // The countdown line's text now; empty without a countdown.
    QString countdownText() const;

    qreal closeOpacity() const;
    bool isHovered() const { return hovered_; }
    // Tests and screenshots: as if the pointer rested on the card.
    void setHoveredNow(bool hovered);

    QAbstractButton* closeButton() const;
    QAbstractButton* bodyButton() const;
    QList<QAbstractButton*> actionButtons() const;
    QWidget* countdownLine() const;
    QRect iconRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {kWidth, heightForWidth(kWidth)}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild();
    void placeChildren();
    void answer(app::PanelNotification::Answer a);
    void answerBody();
    std::vector<std::pair<card_parts::CardActionButton*, QPoint>> flowActions(int width) const;
    int actionRowsHeight(int width) const;

    app::PanelNotification notification_;
    CardAnswer onAnswer_;
    core::Clock& clock_;
    bool hovered_ = false;
    bool pressedOnIcon_ = false;
    class Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace ui::shell
