#pragma once
// The cards on the card panel, newest first. Only the panel changes it; the
// view follows `cardsChanged`, which the panel receives queued so every change
// is drawn once the change itself has finished.
#include "app/notifications/PanelNotification.h"

#include <QObject>
#include <QStringList>

#include <vector>

namespace app {

class PanelStack final : public QObject {
    Q_OBJECT
public:
    explicit PanelStack(QObject* parent = nullptr) : QObject(parent) {}

    const std::vector<PanelNotification>& cards() const { return cards_; }
    QStringList ids() const;
    bool contains(const QString& id) const;

    // Replaces the card with the same id where it stands, else puts the card in front.
    void upsert(const PanelNotification& card);
    // Removes every card with `id`; the others keep their order. Announces a
    // change even when nothing was removed, so the same cards are drawn again.
    void remove(const QString& id);

Q_SIGNALS:
    void cardsChanged();

private:
    std::vector<PanelNotification> cards_;
};

}  // namespace app
