/*
 * Stacks the prompt cards in a column and slides them in and out at the right edge. setCards()
 * matches the wanted prompts to cards by id, starts enter() for new ones and leave() for dropped
 * ones, and keeps leaving cards in the order until their slide ends. Each slide writes its
 * progress into entering_, from which placeCards() derives every position, and the window mask
 * when there is no compositor. The end of a leave is announced by cardLeft.
 */
#include "ui/shell/PromptCardColumn.h"

#include "ui/common/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace ui::shell {

namespace {

constexpr qreal kShadowOpacity = 0.28;
constexpr int kShadowRadius = 8;
constexpr int kShadowOffsetY = 3;
constexpr qreal kEnterFrom = 0.1;

QPainterPath cardShape(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, PromptCard::kRadius, PromptCard::kRadius);
    return path;
}

}  // namespace

PromptCardColumn::PromptCardColumn(CardAnswer onAnswer, core::Clock& clock, bool translucent, QWidget* parent)
    : QWidget(parent),
      onAnswer_(std::move(onAnswer)),
      clock_(clock),
      translucent_(translucent) {
    setAccessibleName(QStringLiteral("Quillmere prompts"));
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
}

QList<PromptCard*> PromptCardColumn::cards() const {
    QList<PromptCard*> shown;
    for (PromptCard* c : order_)
        if (!leaving_.contains(c)) shown.append(c);
    return shown;
}

PromptCard* PromptCardColumn::card(const QString& id) const {
    // Leaving cards are passed over, so a prompt that returns during its slide out gets a fresh
    // card.
    for (PromptCard* c : order_)
        if (!leaving_.contains(c) && c->notification().id == id) return c;
    return nullptr;
}

void PromptCardColumn::setCards(const std::vector<app::PanelNotification>& newestFirst) {
    QList<PromptCard*> next;
    // Walked backwards, so the oldest card is on top and the newest at the bottom.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        PromptCard* existing = card(it->id);
        // A second entry with the same id in one list does not reuse the card; it gets one of its
        // own.
        if (existing && !next.contains(existing)) {
            existing->setNotification(*it);
            next.append(existing);
            continue;
        }
        auto* fresh = new PromptCard(*it, onAnswer_, clock_, this);
        next.append(fresh);
        enter(fresh);
        fresh->show();
    }
    // Cards on their way out keep their place until they are gone.
    for (qsizetype i = 0; i < order_.size(); ++i) {
        PromptCard* old = order_.at(i);
        if (next.contains(old)) continue;
        // With A, B, C shown and B dropped, next is A, C; B goes back in at index 1 and the others
        // do not jump. The min covers a list that has become shorter.
        next.insert(std::min(i, next.size()), old);
        if (!leaving_.contains(old)) leave(old);
    }
    order_ = next;
    updateGeometry();
    placeCards();
}

QVariantAnimation* PromptCardColumn::slide(PromptCard* card, QGraphicsOpacityEffect* fade, qreal from, qreal to) {
    // A child of the card, so a slide still running ends with it and its handlers cannot see a
    // deleted card.
    auto* motion = new QVariantAnimation(card);
    motion->setStartValue(from);
    motion->setEndValue(to);
    motion->setDuration(common::kPanelSpringMs);
    motion->setEasingCurve(common::panelSpring());
    connect(motion, &QVariantAnimation::valueChanged, this, [this, card, fade](const QVariant& value) {
        entering_[card] = value.toReal();
        // An easing curve may pass its end value; the position may follow that, but an opacity has
        // to stay within 0 and 1.
        fade->setOpacity(std::clamp(value.toReal(), 0.0, 1.0));
        placeCards();
    });
    return motion;
}

void PromptCardColumn::enter(PromptCard* card) {
    // The first frame already shows the card's leading edge, faint, inside the
    // window: a card that starts wholly outside would wait a tick of the
    // animation before anything of it is drawn.
    entering_[card] = kEnterFrom;
    auto* fade = new QGraphicsOpacityEffect(card);
    fade->setOpacity(kEnterFrom);
    card->setGraphicsEffect(fade);
    QVariantAnimation* motion = slide(card, fade, kEnterFrom, 1.0);
    connect(motion, &QVariantAnimation::finished, this, [this, card] {
        entering_.erase(card);
        // Also deletes the effect, so a settled card is painted directly and leave() has to make a
        // new one.
        card->setGraphicsEffect(nullptr);
        placeCards();
    });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

void PromptCardColumn::leave(PromptCard* card) {
    leaving_.insert(card);
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A card dropped while still sliding in turns back from where it is; a settled one has no
    // entry and starts at 1.
    const qreal from = entering_.contains(card) ? entering_[card] : 1.0;
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(card);
        card->setGraphicsEffect(fade);
    }
    fade->setOpacity(std::clamp(from, 0.0, 1.0));
    // Otherwise the entrance would go on writing the same progress. Stopping it midway emits no
    // finished, so the effect set above stays.
    for (QVariantAnimation* running : card->findChildren<QVariantAnimation*>()) running->stop();
    QVariantAnimation* motion = slide(card, fade, from, 0.0);
    connect(motion, &QVariantAnimation::finished, this, [this, card] {
        entering_.erase(card);
        leaving_.remove(card);
        order_.removeAll(card);
        card->hide();
        // Deleted later, because this runs inside a signal of an animation that the card owns.
        card->deleteLater();
        updateGeometry();
        placeCards();
        // Comes last, since the panel answers it by reading the remaining cards and the new size
        // hint.
        Q_EMIT cardLeft();
    });
    motion->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize PromptCardColumn::sizeHint() const {
    int h = 2 * kPadding;
    // Leaving cards count too, so the window does not shrink under a card that is still sliding
    // out.
    for (PromptCard* c : order_) h += c->heightForWidth(PromptCard::kWidth);
    if (order_.size() > 1) h += kSpacing * int(order_.size() - 1);
    return {kWidth, h};
}

void PromptCardColumn::placeCards() {
    int y = kPadding;
    QRegion shape;
    for (PromptCard* c : order_) {
        const int h = c->heightForWidth(PromptCard::kWidth);
        const auto entering = entering_.find(c);
        const qreal progress = entering == entering_.end() ? 1.0 : entering->second;
        // Progress 1 is the resting place and 0 lies just past the window's right edge. At 0.1 the
        // offset is 0.9 * 310 = 279, which leaves 31 pixels of the card inside a window of 320.
        const int offset = int(std::lround((1.0 - progress) * (PromptCard::kWidth + kPadding)));
        c->setGeometry(kPadding + offset, y, PromptCard::kWidth, h);
        shape += QRegion(cardShape(QRectF(c->geometry())).toFillPolygon().toPolygon());
        y += h + kSpacing;
    }
    if (!translucent_) {
        // No compositor: only the cards' own pixels belong to the window.
        if (shape.isEmpty())
            clearMask();
        else if (mask() != shape)
            setMask(shape);
    }
    // The shadows are painted by the column, so they must be redrawn whenever a card moves.
    update();
}

void PromptCardColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
}

void PromptCardColumn::paintEvent(QPaintEvent*) {
    if (!translucent_) return;
    // Soft shadows under the cards, in layers that fade outwards.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    for (PromptCard* c : order_) {
        const QRectF base = QRectF(c->geometry()).translated(0, kShadowOffsetY);
        // Painted from the widest ring inwards, so the layers add up towards the card. Step 8
        // reaches 4 pixels out with an alpha of about 2 of 255, step 1 half a pixel with about 16.
        for (int step = kShadowRadius; step > 0; --step) {
            const qreal alpha = kShadowOpacity * (1.0 - qreal(step) / (kShadowRadius + 1)) / kShadowRadius * 2;
            p.setBrush(QColor(0, 0, 0, int(std::lround(255 * std::min(alpha, kShadowOpacity)))));
            const QRectF ring = base.adjusted(-step / 2.0, -step / 2.0, step / 2.0, step / 2.0);
            p.drawRoundedRect(ring, PromptCard::kRadius + step / 2.0, PromptCard::kRadius + step / 2.0);
        }
    }
}

}  // namespace ui::shell

#include "moc_PromptCardColumn.cpp"  // meta-object code, compiled with this file
