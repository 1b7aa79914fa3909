/*
 * Keeps the panel's cards in a vector with the newest in front, finds them by a linear search on
 * id, and emits cardsChanged after an upsert or a remove.
 */
#include "app/notifications/PanelStack.h"

#include <algorithm>

namespace app {

QStringList PanelStack::ids() const {
    QStringList out;
    out.reserve(qsizetype(cards_.size()));
    for (const PanelNotification& card : cards_) out.append(card.id);
    return out;
}

bool PanelStack::contains(const QString& id) const {
    return std::any_of(cards_.begin(), cards_.end(), [&](const PanelNotification& c) { return c.id == id; });
}

// With cards B, A, an upsert of A leaves the order B, A with A's new content; an upsert of C then
// gives C, B, A.
void PanelStack::upsert(const PanelNotification& card) {
    auto it = std::find_if(cards_.begin(), cards_.end(), [&](const PanelNotification& c) { return c.id == card.id; });
    if (it != cards_.end())
        *it = card;
    else
        cards_.insert(cards_.begin(), card);
    Q_EMIT cardsChanged();
}

void PanelStack::remove(const QString& id) {
    std::erase_if(cards_, [&](const PanelNotification& c) { return c.id == id; });
    Q_EMIT cardsChanged();
}

}  // namespace app

#include "moc_PanelStack.cpp"  // meta-object code, compiled with this file
