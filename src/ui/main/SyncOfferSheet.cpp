/*
 * Builds the sheet's widgets once and refills them from each app::SyncOffer it is handed. Free
 * functions turn the offer's situation, peer label and plural flag into a title, a body and an
 * optional caption, while the action's words are shared with the setup banner. setOffer() stores
 * the offer, writes the texts and then fits the height, so the layout has to be complete before it
 * first runs. Colours are kept apart from texts: applyLook() sets them at construction and again
 * when the application palette changes.
 */
#include "ui/main/SyncOfferSheet.h"

#include "ui/common/Look.h"
#include "ui/main/SyncBannerCard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui::main {

namespace {

// The label has no parent yet; adding it to the sheet's layout hands it to the sheet, which then
// deletes it.
QLabel* offerSheetLabel(qreal pixels, QFont::Weight weight) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    label->setWordWrap(true);
    return label;
}

// Starts from the label's own palette and replaces WindowText alone, the role a QLabel draws its
// text with.
void setOfferTextColor(QLabel* label, const core::theme::DynamicColor& token) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ui::common::color(token));
    label->setPalette(p);
}

// The label with its first character upper-cased, to open a sentence.
QString offerSentenceStart(const QString& label) {
    // Just the first character changes, so names inside the label keep their case: "your laptop"
    // becomes "Your laptop". An empty label stays empty.
    if (label.isEmpty()) return label;
    return label.left(1).toUpper() + label.mid(1);
}

}  // namespace

SyncOfferSheet::SyncOfferSheet(const app::SyncOffer& offer, QWidget* parent)
    : QDialog(parent),
      title_(offerSheetLabel(15, QFont::DemiBold)),
      body_(offerSheetLabel(13, QFont::Normal)),
      caption_(offerSheetLabel(11, QFont::Normal)),
      notNow_(new QPushButton(QStringLiteral("Not now"))),
      accept_(new QPushButton) {
    setObjectName(QStringLiteral("syncOfferSheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addWidget(title_);
    column->addWidget(body_);
    column->addWidget(caption_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(notNow_);
    buttons->addWidget(accept_);
    column->addLayout(buttons);
    notNow_->setAccessibleName(notNow_->text());
    // No key answers the offer by itself: Return does nothing, Escape is "Not now".
    notNow_->setAutoDefault(false);
    // A QPushButton inside a QDialog is auto-default unless told otherwise, so both buttons need
    // this; one left on would take Return.
    accept_->setAutoDefault(false);
    connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, [this] {
        // Emitted before accept(), so a directly connected slot runs while the sheet is still
        // open. Such a slot may close the sheet but must not delete it on the spot, because
        // isVisible() is read right after.
        Q_EMIT acceptClicked();
        // The presenter may have closed it already, as the offer went.
        if (isVisible()) accept();
    });
    applyLook();
    setOffer(offer);
}

void SyncOfferSheet::setOffer(const app::SyncOffer& offer) {
    offer_ = offer;
    const QString title = syncOfferTitle(offer.situation);
    setWindowTitle(title);
    setAccessibleName(title);
    title_->setText(title);
    body_->setText(syncOfferBody(offer));
    const std::optional<QString> caption = syncOfferCaption(offer);
    caption_->setText(caption.value_or(QString()));
    // Has to come before the height is measured: a hidden label takes no room in the layout.
    caption_->setVisible(caption.has_value());
    // The same words as the setup banner's button.
    const QString action = syncSetupAction(offer.situation);
    accept_->setText(action);
    accept_->setAccessibleName(action);
    // As tall as the wrapped texts need at the fixed width, so no part gets spare height.
    layout()->activate();
    // The side margins leave 380 - 24 - 24 = 332 pixels for the texts to wrap in. The height is
    // fixed anew for each offer, so the sheet also shrinks when the next one has less to say.
    setFixedHeight(layout()->totalHeightForWidth(kWidth));
}

QString SyncOfferSheet::title() const { return title_->text(); }
QString SyncOfferSheet::body() const { return body_->text(); }
std::optional<QString> SyncOfferSheet::caption() const {
    // isHidden() and not !isVisible(): before the sheet is shown none of its children is visible,
    // even when the caption is set.
    if (caption_->isHidden()) return std::nullopt;
    return caption_->text();
}

void SyncOfferSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The setPalette() calls in applyLook() send PaletteChange, a different event type, so this
    // does not trigger itself again.
    if (event->type() == QEvent::ApplicationPaletteChange) applyLook();
}

void SyncOfferSheet::applyLook() {
    using namespace core::theme;
    setOfferTextColor(title_, palette::text);
    setOfferTextColor(body_, palette::mutedText);
    setOfferTextColor(caption_, palette::mutedText);
    QPalette look = accept_->palette();
    // The Disabled group is left as it was, so a disabled button does not take the accent colour.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        look.setColor(group, QPalette::Button, ui::common::color(palette::accent));
        look.setColor(group, QPalette::ButtonText, ui::common::color(palette::background));
    }
    accept_->setPalette(look);
}

// ---- texts

QString syncOfferTitle(app::SyncSituation situation) {
    // There is no default case, so a compiler can warn when a new situation lacks its title; a
    // value outside the list gives an empty string.
    switch (situation) {
    case app::SyncSituation::noVault:
    case app::SyncSituation::needsRequest: return QStringLiteral("Sync this computer's notes too?");
    case app::SyncSituation::waiting: return QStringLiteral("Syncing shortly\u2026");
    case app::SyncSituation::removed: return QStringLiteral("This computer was removed from sync");
    }
    return {};
}

QString syncOfferBody(const app::SyncOffer& offer) {
    const QString& label = offer.peerLabel;
    // The flag steers both the verb and the closing words. With noVault, "your laptop" gives "Your
    // laptop is ... on both", and a plural "your laptop and phone" gives "Your laptop and phone
    // are ... on all of them".
    const bool plural = offer.peersArePlural;
    const QString verb = plural ? QStringLiteral("are") : QStringLiteral("is");
    switch (offer.situation) {
    case app::SyncSituation::noVault:
        return offerSentenceStart(label) + QLatin1Char(' ') + verb + QStringLiteral(" signed in to this account. ") +
               QStringLiteral("Turning on sync keeps the same notes on ") +
               (plural ? QStringLiteral("all of them") : QStringLiteral("both")) +
               QStringLiteral(", encrypted on each device before they upload ") +
               QStringLiteral("\u2014 we can\u2019t read them.");
    case app::SyncSituation::needsRequest:
        return QStringLiteral("Sync is already on for ") + label + QStringLiteral(". Enabling it here ") +
               QStringLiteral("shares this computer's notes too, and it joins on its own.");
    case app::SyncSituation::waiting:
        return offerSentenceStart(label) + QLatin1Char(' ') + verb +
               QStringLiteral(" handing this computer the key, which can take a minute. Nothing to do.");
    case app::SyncSituation::removed:
        return QStringLiteral("This computer was removed from sync, so its notes stay here. ") +
               QStringLiteral("Asking to rejoin sends a request to ") + label + QLatin1Char('.');
    }
    return {};
}

std::optional<QString> syncOfferCaption(const app::SyncOffer& offer) {
    // No value, unlike an empty string, makes setOffer() hide the caption label.
    if (offer.situation != app::SyncSituation::noVault) return std::nullopt;
    return offerSentenceStart(offer.peerLabel) + QLatin1Char(' ') +
           (offer.peersArePlural ? QStringLiteral("join when sync is enabled on them too.")
                                 : QStringLiteral("joins when sync is enabled on it too."));
}

}  // namespace ui::main

#include "moc_SyncOfferSheet.cpp"  // meta-object code, compiled with this file
