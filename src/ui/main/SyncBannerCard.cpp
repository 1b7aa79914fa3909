/*
 * Draws a banner with an icon, two lines of text, an action button and a close button, and
 * supplies the wording for the sync situations it can show. The card decides nothing: its owner
 * sets the texts, and clicks on either button go out as signals. Its height is calculated from the
 * same margins and gaps that the layout and the painting use, so a change to one of these has to
 * be made in all three. The text functions keep no state and depend only on their arguments.
 */
#include "ui/main/SyncBannerCard.h"

#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui::main {

namespace {

// The margins lie outside the painted box and the padding inside it. The layout uses their sums,
// 14 + 12 = 26 at the sides and 8 + 10 = 18 above and below.
constexpr int kBannerMarginX = 14;
constexpr int kBannerMarginY = 8;
constexpr int kBannerPadX = 12;
constexpr int kBannerPadY = 10;
constexpr qreal kBannerRadius = 8;
constexpr int kBannerIcon = 16;

// The colour is fixed when the label is made; the palette holds the resulting value, not the
// token.
QLabel* bannerLabel(qreal pixels, QFont::Weight weight, const core::theme::DynamicColor& token) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::common::color(token));
    label->setPalette(palette);
    return label;
}

// The label with its first character upper-cased, to open a sentence.
QString sentenceStart(const QString& label) {
    // Only the first character changes: "your phone" becomes "Your phone", and capitals further on
    // stay as they are.
    if (label.isEmpty()) return label;
    return label.left(1).toUpper() + label.mid(1);
}

}  // namespace

// ---- the accent button

AccentTextButton::AccentTextButton(const QString& text, bool filled, qreal pixels, QWidget* parent)
    : QAbstractButton(parent),
      filled_(filled),
      pixels_(pixels) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(ui::common::uiFont(pixels_, QFont::Medium));
    // A layout gives the button exactly its sizeHint(), neither stretching nor squeezing it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Rounded up so the text isn't clipped. A filled button with text 40.3 wide and 13.2 high comes to
// 41 + 20 = 61 by 14 + 6 = 20.
QSize AccentTextButton::sizeHint() const {
    const QFontMetricsF m(font());
    const int padX = filled_ ? 10 : 4;
    return {int(std::ceil(m.horizontalAdvance(text()))) + 2 * padX, int(std::ceil(m.height())) + 6};
}

void AccentTextButton::paintEvent(QPaintEvent*) {
    using namespace core::theme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Without a fill there is no background and no pressed shade, only the text in the accent
    // colour.
    if (filled_) {
        p.setPen(Qt::NoPen);
        p.setBrush(ui::common::color(isDown() ? palette::accentLight : palette::accent));
        p.drawRoundedRect(r, 6, 6);
    }
    if (hasFocus()) ui::common::paintFocusRing(p, r, 6);
    p.setFont(font());
    p.setPen(filled_ ? QColor(Qt::white) : ui::common::color(palette::accent));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- the card

SyncBannerCard::SyncBannerCard(const QString& symbol, const QString& closeTip, QWidget* parent)
    : QWidget(parent),
      title_(bannerLabel(13, QFont::Medium, core::theme::palette::text)),
      body_(bannerLabel(11, QFont::Normal, core::theme::palette::mutedText)),
      action_(new AccentTextButton(QString(), true, 11)),
      close_(new ui::common::IconButton(QStringLiteral("xmark"), closeTip)) {
    // Wrapping lets the body's height follow its width, which heightForWidth() relies on.
    body_->setWordWrap(true);
    // A fixed size also makes width() right before the first layout, when heightForWidth() may
    // already read it.
    close_->setFixedSize(20, 20);
    close_->setSymbolPixels(9);
    ui::common::setTooltip(close_, closeTip);

    auto* icon = new QLabel;
    // Drawn once, for the pixel density and the accent colour at the time the card is made.
    icon->setPixmap(ui::common::Artwork::render(symbol, QSizeF(kBannerIcon, kBannerIcon),
                                                ui::common::color(core::theme::palette::accent), devicePixelRatioF()));
    icon->setFixedSize(kBannerIcon, kBannerIcon);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kBannerMarginX + kBannerPadX, kBannerMarginY + kBannerPadY, kBannerMarginX + kBannerPadX,
                            kBannerMarginY + kBannerPadY);
    row->setSpacing(10);  // as heightForWidth counts it
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    // Counted as the 2 between title and body in heightForWidth().
    texts->setSpacing(2);
    texts->addWidget(title_);
    texts->addWidget(body_);
    // The texts take all the spare width, so the buttons stay at the right edge.
    row->addLayout(texts, 1);
    row->addWidget(action_, 0, Qt::AlignVCenter);
    row->addWidget(close_, 0, Qt::AlignTop);

    connect(action_, &QAbstractButton::clicked, this, &SyncBannerCard::actionClicked);
    connect(close_, &QAbstractButton::clicked, this, &SyncBannerCard::closeClicked);
}

// A longer action text widens the button and narrows the body, which may then wrap onto more
// lines. Both the button and the card therefore announce a new size.
void SyncBannerCard::setTexts(const QString& title, const QString& body, const QString& action) {
    title_->setText(title);
    body_->setText(body);
    action_->setText(action);
    action_->setAccessibleName(action);
    action_->updateGeometry();
    setAccessibleName(title);
    updateGeometry();
}

QString SyncBannerCard::title() const { return title_->text(); }
QString SyncBannerCard::body() const { return body_->text(); }

int SyncBannerCard::heightForWidth(int width) const {
    // Worked out from the parts, so it holds before the card is first shown.
    constexpr int kBannerSpacing = 10;
    // The width left for the texts after the icon, both buttons and the three gaps between the
    // four columns. A 400-wide card with a 61-wide action leaves 400 - 52 - 16 - 30 - 61 - 20 =
    // 221.
    const int inner = width - 2 * (kBannerMarginX + kBannerPadX) - kBannerIcon - 3 * kBannerSpacing -
                      action_->sizeHint().width() - close_->width();
    // A very narrow card could leave nothing or less, so the body is measured at 40 or more.
    const int texts = title_->sizeHint().height() + 2 + body_->heightForWidth(std::max(inner, 40));
    // The tallest column decides. With a title of 16 and a body of 28, the texts take 46, more
    // than the icon's 16, and the card becomes 46 + 36 = 82 high.
    const int content = std::max({texts, kBannerIcon, action_->sizeHint().height()});
    return content + 2 * (kBannerMarginY + kBannerPadY);
}

void SyncBannerCard::paintEvent(QPaintEvent*) {
    using namespace core::theme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The box is smaller than the widget by the margins, which stay unpainted; the extra half
    // pixel keeps the border sharp. A card of 400 by 82 gets a box of 371 by 65.
    const QRectF box = QRectF(rect()).adjusted(kBannerMarginX + 0.5, kBannerMarginY + 0.5, -kBannerMarginX - 0.5,
                                               -kBannerMarginY - 0.5);
    p.setPen(QPen(ui::common::color(palette::accent, 0.35), 1));
    p.setBrush(ui::common::color(palette::surfaceRaised));
    p.drawRoundedRect(box, kBannerRadius, kBannerRadius);
}

// ---- texts

QString syncRequestTitle(int devices) {
    // The singular wording is for exactly one; other counts put the number in front, as in "3
    // devices want access to your notes".
    if (devices == 1) return QStringLiteral("A device wants access to your notes");
    return QString::number(devices) + QStringLiteral(" devices want access to your notes");
}

QString syncRequestBody() { return QStringLiteral("It can't read anything until it's let in."); }

QString syncSetupTitle(app::SyncSituation situation) {
    switch (situation) {
    case app::SyncSituation::noVault: return QStringLiteral("Keep these notes on all your devices");
    case app::SyncSituation::needsRequest: return QStringLiteral("This computer isn't syncing yet");
    case app::SyncSituation::waiting: return QStringLiteral("Syncing shortly\u2026");
    case app::SyncSituation::removed: return QStringLiteral("This computer was removed from sync");
    }
    // Reached only by a value outside the enumeration, and gives a null string. The cases have no
    // default, so compilers can warn about a situation added later but not handled here.
    return {};
}

QString syncSetupAction(app::SyncSituation situation) {
    switch (situation) {
    case app::SyncSituation::noVault:
    // Both situations offer the same step, though their titles differ.
    case app::SyncSituation::needsRequest: return QStringLiteral("Enable sync");
    case app::SyncSituation::waiting: return QStringLiteral("Show me");
    case app::SyncSituation::removed: return QStringLiteral("Rejoin");
    }
    return {};
}

// The label is used as it stands inside a sentence and capitalised at the start of one. For the
// label "your phone" with a singular peer, noVault gives "Your phone is signed in to this account.
// Sync is off."
QString syncBannerBody(const app::SyncBanner& banner) {
    const QString& label = banner.peerLabel;
    const QString verb = banner.peersArePlural ? QStringLiteral("are") : QStringLiteral("is");
    switch (banner.situation) {
    case app::SyncSituation::noVault:
        return sentenceStart(label) + QLatin1Char(' ') + verb +
               QStringLiteral(" signed in to this account. Sync is off.");
    // The label isn't the subject in this sentence or in the one for removed, so the verb plays no
    // part in either.
    case app::SyncSituation::needsRequest:
        return QStringLiteral("Sync is already on for ") + label +
               QStringLiteral(". This computer's notes aren't included yet.");
    case app::SyncSituation::waiting:
        return sentenceStart(label) + QLatin1Char(' ') + verb +
               QStringLiteral(" handing this computer the key. Nothing to do.");
    case app::SyncSituation::removed:
        return QStringLiteral("New notes here aren't syncing. Ask to rejoin from ") + label + QLatin1Char('.');
    }
    return {};
}

}  // namespace ui::main

#include "moc_SyncBannerCard.cpp"  // meta-object code, compiled with this file
