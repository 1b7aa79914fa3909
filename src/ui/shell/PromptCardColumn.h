#pragma once
// The card panel's content: the cards in a column, the oldest on top and the
// newest at the bottom next to the screen's edge, 8 px apart inside 10 px of
// padding, 320 px wide. A new card comes in from the right edge while fading
// in; a card taken away leaves the same way before the others close up. With a compositor the window is translucent and
// the cards cast their shadows; without one the window is cut to the cards' rounded shapes, so no black corners show.
#include "app/notifications/PanelNotification.h"
#include "ui/shell/PromptCard.h"

#include <QSet>
#include <QWidget>

#include <map>
#include <vector>

class QGraphicsOpacityEffect;
class QVariantAnimation;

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
    // The cards shown, top to bottom, without those on their way out.
    QList<PromptCard*> cards() const;
    PromptCard* card(const QString& id) const;
    // Whether a card is still on its way out.
    bool isSettling() const { return !leaving_.empty(); }
    bool isTranslucent() const { return translucent_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // A card finished leaving: the column's height changed, and it may be empty.
    void cardLeft();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCards();
    // A card's progress animated from `from` to `to` (its place and fade follow); not started.
    QVariantAnimation* slide(PromptCard* card, QGraphicsOpacityEffect* fade, qreal from, qreal to);
    void enter(PromptCard* card);
    void leave(PromptCard* card);

    CardAnswer onAnswer_;
    core::Clock& clock_;
    bool translucent_;
    QList<PromptCard*> order_;               // in the column, leaving ones included
    std::map<PromptCard*, qreal> entering_;  // progress 0 → 1 of a card coming in or going (1 → 0)
    QSet<PromptCard*> leaving_;
};

}  // namespace ui::shell
