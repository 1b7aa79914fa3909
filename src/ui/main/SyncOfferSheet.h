#pragma once
// The one-time offer to turn sync on for this computer: a window-modal sheet
// that says where this computer stands, with "Not now" and one action (turn
// sync on, look at the progress, or ask to rejoin). It has no state of its
// own: the presenter hands it the offer, and a new offer replaces its texts.
// Peer labels come from the server, so every text is shown as plain text.
#include "app/SyncOffer.h"

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;

namespace ui::main {

class SyncOfferSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    SyncOfferSheet(const app::SyncOffer& offer, QWidget* parent);

    void setOffer(const app::SyncOffer& offer);
    const app::SyncOffer& offer() const { return offer_; }
    QString title() const;
    QString body() const;
    // None while the situation has no caption.
    std::optional<QString> caption() const;
    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* acceptButton() const { return accept_; }

Q_SIGNALS:
    // The action button, before the sheet closes.
    void acceptClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    app::SyncOffer offer_;
    QLabel* title_;
    QLabel* body_;
    QLabel* caption_;
    QPushButton* notNow_;
    QPushButton* accept_;
};

QString syncOfferTitle(app::SyncSituation situation);
// The body, naming the other devices by their label.
QString syncOfferBody(const app::SyncOffer& offer);
// Only with no vault yet: how the other devices join.
std::optional<QString> syncOfferCaption(const app::SyncOffer& offer);

}  // namespace ui::main
