#pragma once
// The card panel's content: the cards in a column, the oldest on top and the
// newest at the bottom next to the screen's edge, 8 px apart inside 10 px of
// padding, 320 px wide. A new card comes in from the right edge while fading
// in. With a compositor the window is translucent and the cards cast their
// shadows; without one the window is cut to the cards' rounded shapes, so no
// black corners show.
#include "app/notifications/PanelNotification.h"
#include "ui/shell/PromptCard.h"

#include <QWidget>

#include <map>
#include <vector>

namespace ui::shell {

class PromptCardColumn final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kPadding = 10;
    static constexpr int kSpacing = 8;

    PromptCardColumn(CardAnswer onAnswer, core::Clock& clock, bool translucent, QWidget* parent = nullptr);

    // The stack's cards, newest first; cards with a known id are kept and updated in place.
    void setCards(const std::vector<app::PanelNotification>& newestFirst);
    // Top to bottom.
    QList<PromptCard*> cards() const { return order_; }
    PromptCard* card(const QString& id) const;
    bool isTranslucent() const { return translucent_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCards();
    void enter(PromptCard* card);

    CardAnswer onAnswer_;
    core::Clock& clock_;
    bool translucent_;
    QList<PromptCard*> order_;
    std::map<PromptCard*, qreal> entering_;  // progress 0 → 1 of a card coming in
};

}  // namespace ui::shell
