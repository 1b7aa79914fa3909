#pragma once
// The sync banners above the notes: a card with an icon, a title, a wrapping
// body, a small accent button and a close button; and the texts of the two
// banners (a device asking for access, and this computer's place in sync).
// Peer labels come from the server, so every text is shown as plain text.
#include "app/SyncOffer.h"

#include <QAbstractButton>
#include <QWidget>

class QLabel;
namespace ui::common {
class IconButton;
}

namespace ui::main {

// A small text button in the accent colour: filled with white text, or text only.
class AccentTextButton final : public QAbstractButton {
    Q_OBJECT
public:
    AccentTextButton(const QString& text, bool filled, qreal pixels, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool filled_;
    qreal pixels_;
};

class SyncBannerCard final : public QWidget {
    Q_OBJECT
public:
    SyncBannerCard(const QString& symbol, const QString& closeTip, QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& body, const QString& action);
    QString title() const;
    QString body() const;
    AccentTextButton* actionButton() const { return action_; }
    ui::common::IconButton* closeButton() const { return close_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void actionClicked();
    void closeClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* body_;
    AccentTextButton* action_;
    ui::common::IconButton* close_;
};

// "A device wants access to your notes", or "<n> devices want access to your notes".
QString syncRequestTitle(int devices);
QString syncRequestBody();
QString syncSetupTitle(app::SyncSituation situation);
QString syncSetupAction(app::SyncSituation situation);
// The setup banner's body, naming the other devices by their label.
QString syncBannerBody(const app::SyncBanner& banner);

}  // namespace ui::main
