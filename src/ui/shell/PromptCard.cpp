/*
 * Lays out and paints one prompt, and turns clicks on its parts into a single answer. rebuild()
 * fills the child widgets from the stored notification, and placeChildren() stacks them in the
 * same rows and gaps that heightForWidth() adds up, so the two must change together. The body, the
 * icon, the close button and the capsules all end in answer(), which lets one click through until
 * a changed prompt arrives. The countdown line runs on its own timer from the clock passed in,
 * which has to outlive the card.
 */
#include "ui/shell/PromptCard.h"

#include "core/Clock.h"
#include "sessions/Timecode.h"
#include "ui/common/Artwork.h"
#include "ui/common/Hover.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"
#include "ui/shell/AppIcon.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace ui::shell {

namespace {

namespace palette = core::theme::palette;
using common::color;
using common::uiFont;
using Answer = app::PanelNotification::Answer;

constexpr int kCardPadding = 12;
constexpr int kIconSide = 26;
constexpr qreal kSymbolPixels = 15;
constexpr int kIconGap = 10;
constexpr int kRowGap = 8;
constexpr int kHeaderHeight = 22;
constexpr int kCloseSide = 22;
constexpr qreal kCloseGlyph = 10;
constexpr int kTitleGap = 2;
constexpr qreal kTitlePixels = 13;
constexpr qreal kMessagePixels = 12;
constexpr qreal kCountdownPixels = 11;
constexpr qreal kActionPixels = 12;
constexpr int kActionPadX = 12;
constexpr int kActionPadY = 5;
constexpr int kActionGap = 8;
constexpr int kTickMs = 1000;

// The width right of the icon: a card of 300 leaves 300 - 24 - 26 - 10 = 240 for the texts, the
// countdown and the capsules.
int contentWidth(int cardWidth) { return cardWidth - 2 * kCardPadding - kIconSide - kIconGap; }

}  // namespace

// The card's parts, named so the card's private members may hold them.
namespace card_parts {

// Title and message: the card's body, which answers the prompt's body answer.
class CardTextButton final : public QAbstractButton {
public:
    explicit CardTextButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

    // Without a body answer only the cursor differs here; the button still emits clicked, and the
    // card's answerBody() drops it.
    void setTexts(const QString& title, const QString& message, bool answers) {
        title_ = title;
        message_ = message;
        // Both come from outside (calendar titles, application names): plain text only.
        setText(title);
        setAccessibleName(title);
        setAccessibleDescription(message);
        setCursor(answers ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }

    int heightFor(int width) const { return titleHeight(width) + messageHeight(width); }

    // Measures with the font and wrapping that paintEvent uses, so the space reserved matches the
    // lines drawn. The 10000 is just a tall box for the wrapped text to grow into.
    int titleHeight(int width) const {
        const QFontMetrics title(uiFont(kTitlePixels, QFont::DemiBold));
        return title.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, title_).height();
    }
    int messageHeight(int width) const {
        // No message also means no gap, so a card with a title alone has no empty strip under it.
        if (message_.isEmpty()) return 0;
        const QFontMetrics message(uiFont(kMessagePixels));
        return kTitleGap + message.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, message_).height();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int titleBottom = titleHeight(width());
        p.setFont(uiFont(kTitlePixels, QFont::DemiBold));
        p.setPen(color(palette::text));
        p.drawText(QRect(0, 0, width(), titleBottom), Qt::TextWordWrap | Qt::AlignLeft, title_);
        if (message_.isEmpty()) return;
        p.setFont(uiFont(kMessagePixels));
        p.setPen(color(palette::mutedText));
        p.drawText(QRect(0, titleBottom + kTitleGap, width(), height()), Qt::TextWordWrap | Qt::AlignLeft, message_);
    }

private:
    QString title_;
    QString message_;
};

// Takes its opacity from the card at paint time, so the card must call update() on it when the
// hover state changes. The card is also its parent, which keeps card_ valid for as long as the
// button lives.
class CardCloseButton final : public QAbstractButton {
public:
    CardCloseButton(PromptCard* card) : QAbstractButton(card), card_(card), hover_(new common::HoverFade(this)) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(kCloseSide, kCloseSide);
        setAccessibleName(QStringLiteral("Dismiss"));
        common::setTooltip(this, QStringLiteral("Dismiss"), std::nullopt, common::TooltipEdge::bottom);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(card_->closeOpacity());
        const QColor fill = hover_->blend(Qt::transparent, color(palette::floatingHover), true);
        if (fill.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawEllipse(QRectF(rect()));
        }
        // Centres the glyph: in a button of 22 a glyph of 10 starts at (22 - 10) / 2 = 6 on both
        // axes.
        const QRectF glyph(QPointF((width() - kCloseGlyph) / 2, (height() - kCloseGlyph) / 2),
                           QSizeF(kCloseGlyph, kCloseGlyph));
        common::Artwork::paint(p, glyph, QStringLiteral("xmark"), color(palette::mutedText));
    }

private:
    PromptCard* card_;
    common::HoverFade* hover_;
};

class CardActionButton final : public QAbstractButton {
public:
    CardActionButton(const app::PanelNotification::Action& action, QWidget* parent)
        : QAbstractButton(parent),
          primary_(action.isPrimary),
          hover_(new common::HoverFade(this)) {
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setText(action.title);
        setAccessibleName(action.title);
        resize(sizeHint());
    }

    bool isPrimary() const { return primary_; }

    // The text plus its padding, 24 wider and 10 higher than the font's measure. flowActions() and
    // placeChildren() both rely on this size, so it must not depend on the current geometry.
    QSize sizeHint() const override {
        const QFontMetrics m(font());
        return {m.horizontalAdvance(text()) + 2 * kActionPadX, m.height() + 2 * kActionPadY};
    }

    // Hides QWidget::font(), which is not virtual. Measuring and painting in this class both call
    // this one, so a semibold primary title is also measured as semibold.
    QFont font() const { return uiFont(kActionPixels, primary_ ? QFont::DemiBold : QFont::Normal); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Drawn half a pixel inside, so the one pixel outline falls on whole pixels and is not cut
        // at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        const QColor rest = primary_ ? color(palette::accent) : QColor(Qt::transparent);
        const QColor over = color(primary_ ? palette::accentLight : palette::floatingHover);
        p.setBrush(hover_->blend(rest, over, true));
        p.setPen(primary_ ? Qt::NoPen : QPen(color(palette::border), 1));
        p.drawRoundedRect(r, radius, radius);
        p.setFont(font());
        p.setPen(primary_ ? QColor(Qt::white) : color(palette::text));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool primary_;
    common::HoverFade* hover_;
};

// Only this line repaints each second; the rest of the card stays as drawn.
class CardCountdownLine final : public QWidget {
public:
    CardCountdownLine(core::Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
        // Lets clicks on the line fall through to the card beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Cancels the pending tick, because the clock outlives this line and its callback uses this.
    ~CardCountdownLine() override { stop(); }

    void setDeadline(std::optional<core::Date> deadline) {
        deadline_ = deadline;
        // Stops the old tick before arming a new one; otherwise each changed deadline would add
        // another chain of ticks. Without a deadline no timer runs.
        stop();
        if (deadline_) arm();
        setAccessibleName(text());
        update();
    }

    // Worked out from the clock at each call and not counted down, so a late tick delays the text
    // but adds no lasting error.
    QString text() const { return deadline_ ? PromptCard::countdownText(clock_.now(), *deadline_) : QString(); }
    static QFont font() { return uiFont(kCountdownPixels, QFont::Medium); }
    int lineHeight() const { return QFontMetrics(font()).height(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The system font's figures are of equal width, so the line does not jitter.
        p.setFont(font());
        p.setPen(color(palette::warning));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    // One tick that arms the next. The chain goes on after the deadline has passed and ends with a
    // new setDeadline() or the destructor.
    void arm() {
        timer_ = clock_.schedule(kTickMs, this, [this] {
            // This id is spent once the callback runs, so it is cleared before anything could try
            // to cancel it.
            timer_ = 0;
            setAccessibleName(text());
            update();
            arm();
        });
    }
    void stop() {
        if (timer_) clock_.cancel(timer_);
        timer_ = 0;
    }

    core::Clock& clock_;
    std::optional<core::Date> deadline_;
    core::Clock::TimerId timer_ = 0;
};

}  // namespace card_parts

using namespace card_parts;

// The widgets here are children of the card, which deletes them; these pointers own nothing. The
// actions are replaced on every rebuild, while the other three stay for the card's life.
class PromptCard::Parts {
public:
    CardTextButton* body = nullptr;
    CardCloseButton* close = nullptr;
    CardCountdownLine* countdown = nullptr;
    std::vector<CardActionButton*> actions;
    QIcon appIcon;  // looked up once per prompt shown, not on every paint
    bool answered = false;
};

PromptCard::PromptCard(const app::PanelNotification& notification, CardAnswer onAnswer, core::Clock& clock,
                       QWidget* parent)
    : QWidget(parent),
      notification_(notification),
      onAnswer_(std::move(onAnswer)),
      clock_(clock),
      parts_(std::make_unique<Parts>()) {
    setAttribute(Qt::WA_Hover);
    parts_->body = new CardTextButton(this);
    connect(parts_->body, &QAbstractButton::clicked, this, [this] { answerBody(); });
    parts_->close = new CardCloseButton(this);
    // Reads the close answer at the moment of the click, so a prompt changed in place needs no new
    // connection.
    connect(parts_->close, &QAbstractButton::clicked, this, [this] { answer(notification_.closeAnswer); });
    parts_->countdown = new CardCountdownLine(clock_, this);
    rebuild();
    resize(sizeHint());
}

PromptCard::~PromptCard() = default;

void PromptCard::setNotification(const app::PanelNotification& notification) {
    // The column passes every kept card through here on each drawing. Leaving early for an equal
    // prompt keeps the buttons alive and the answered mark set, so a card already clicked cannot
    // answer again.
    if (notification == notification_) return;
    notification_ = notification;
    // A changed prompt is a new question and may be answered once more.
    parts_->answered = false;
    rebuild();
    resize(width(), heightForWidth(width()));
    updateGeometry();
    update();
}

QString PromptCard::countdownText(core::Date now, core::Date deadline) {
    const double remaining = deadline.secondsSince(now);
    // A deadline reached exactly counts as passed, so the line never shows a negative time.
    if (remaining <= 0) return QStringLiteral("Stopping now…");
    return QStringLiteral("Stopping in ") + sessions::Timecode::format(remaining);
}

QString PromptCard::countdownText() const { return parts_->countdown->text(); }

qreal PromptCard::closeOpacity() const { return hovered_ ? 1.0 : kDimmedCloseOpacity; }

void PromptCard::setHoveredNow(bool hovered) {
    hovered_ = hovered;
    parts_->close->update();
}

QAbstractButton* PromptCard::closeButton() const { return parts_->close; }
QAbstractButton* PromptCard::bodyButton() const { return parts_->body; }
QWidget* PromptCard::countdownLine() const { return parts_->countdown; }

// In the order of the prompt's actions. The next rebuild deletes these buttons, so the list must
// not be kept across a setNotification() with a changed prompt.
QList<QAbstractButton*> PromptCard::actionButtons() const {
    QList<QAbstractButton*> out;
    for (CardActionButton* b : parts_->actions) out.append(b);
    return out;
}

QRect PromptCard::iconRect() const { return {kCardPadding, kCardPadding, kIconSide, kIconSide}; }

void PromptCard::rebuild() {
    const std::optional<QString>& app = notification_.iconBundleID;
    // A missing id and an id without an icon both leave this null, and paintEvent then draws the
    // prompt's symbol instead.
    parts_->appIcon = app && !app->isEmpty() ? AppIcon::icon(*app) : QIcon();
    parts_->body->setTexts(notification_.title, notification_.message, notification_.bodyAnswer.has_value());
    parts_->countdown->setDeadline(notification_.countdownTo);
    parts_->countdown->setVisible(notification_.countdownTo.has_value());
    // Deleted at once, so a rebuild must not happen inside a button's own click. The panel keeps
    // to this by queueing the drawing that follows a change of its stack.
    for (CardActionButton* b : parts_->actions) delete b;
    parts_->actions.clear();
    for (const app::PanelNotification::Action& action : notification_.actions) {
        auto* button = new CardActionButton(action, this);
        const Answer a = action.answer;
        connect(button, &QAbstractButton::clicked, this, [this, a] { answer(a); });
        // A child added to a card that is already visible stays hidden until it is shown
        // explicitly.
        button->show();
        parts_->actions.push_back(button);
    }
    setCursor(Qt::ArrowCursor);
    // Needed even when the size stays the same, because then no resize event comes to place the
    // new buttons.
    placeChildren();
}

int PromptCard::heightForWidth(int width) const {
    const int inner = contentWidth(width);
    // With a one-line title of 16 and nothing else this gives 12 + 22 + 8 + 16 = 58, and 70 with
    // the lower padding. Each optional row brings its own gap above it.
    int h = kCardPadding + kHeaderHeight + kRowGap + parts_->body->heightFor(inner);
    if (notification_.countdownTo) h += kRowGap + parts_->countdown->lineHeight();
    if (!parts_->actions.empty()) h += kRowGap + actionRowsHeight(inner);
    return std::max(h + kCardPadding, 2 * kCardPadding + kIconSide);
}

// The capsules from the leading edge, onto a further row when one would not fit.
std::vector<std::pair<CardActionButton*, QPoint>> PromptCard::flowActions(int width) const {
    std::vector<std::pair<CardActionButton*, QPoint>> out;
    int x = 0;
    int y = 0;
    for (CardActionButton* b : parts_->actions) {
        const QSize size = b->sizeHint();
        // With a width of 240 and capsules of 100, 90 and 80, the second starts at 108 and ends at
        // 198; the third would run from 206 to 286, so it begins a new row. The test x > 0 keeps a
        // capsule wider than the whole row from leaving an empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += size.height() + kActionGap;
        }
        out.emplace_back(b, QPoint(x, y));
        x += size.width() + kActionGap;
    }
    return out;
}

int PromptCard::actionRowsHeight(int width) const {
    int bottom = 0;
    // The lowest edge of all capsules, with no gap after the last row: two rows of 26 give 26 + 8
    // + 26 = 60.
    for (const auto& [button, at] : flowActions(width)) bottom = std::max(bottom, at.y() + button->sizeHint().height());
    return bottom;
}

void PromptCard::placeChildren() {
    const int left = kCardPadding + kIconSide + kIconGap;
    const int inner = contentWidth(width());
    // Lines the button up with the right padding: on a card of 300 it starts at 48 + 240 - 22 =
    // 266 and ends at 288.
    parts_->close->move(left + inner - kCloseSide, kCardPadding);
    int y = kCardPadding + kHeaderHeight + kRowGap;
    const int bodyHeight = parts_->body->heightFor(inner);
    parts_->body->setGeometry(left, y, inner, bodyHeight);
    y += bodyHeight;
    if (notification_.countdownTo) {
        y += kRowGap;
        parts_->countdown->setGeometry(left, y, inner, parts_->countdown->lineHeight());
        y += parts_->countdown->lineHeight();
    }
    if (!parts_->actions.empty()) {
        y += kRowGap;
        // The flow counts from the corner of the action block, so each position is shifted to
        // where that block starts on the card.
        for (const auto& [button, at] : flowActions(inner))
            button->setGeometry(QRect(at + QPoint(left, y), button->sizeHint()));
    }
}

void PromptCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void PromptCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(color(palette::surfaceRaised));
    p.setPen(QPen(color(palette::border), 1));
    p.drawRoundedRect(card, kRadius, kRadius);

    const QRect icon = iconRect();
    if (!parts_->appIcon.isNull()) {
        parts_->appIcon.paint(&p, icon);
    } else {
        const QRectF glyph(
            QPointF(icon.center().x() + 0.5 - kSymbolPixels / 2, icon.center().y() + 0.5 - kSymbolPixels / 2),
            QSizeF(kSymbolPixels, kSymbolPixels));
        common::Artwork::paint(p, glyph, notification_.symbol, color(palette::accent));
    }

    // Asked for at the screen's pixel ratio to stay sharp, so the placing below has to use the
    // size in device independent units, not the pixmap's own pixels.
    const QPixmap lockup = common::Artwork::brandLockup(color(palette::text), devicePixelRatioF());
    const QSizeF lockupSize = lockup.deviceIndependentSize();
    const int left = kCardPadding + kIconSide + kIconGap;
    p.drawPixmap(QPointF(left, kCardPadding + (kHeaderHeight - lockupSize.height()) / 2), lockup);
}

void PromptCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHoveredNow(true);
}

void PromptCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHoveredNow(false);
}

void PromptCard::mousePressEvent(QMouseEvent* event) {
    // The icon is painted, not a widget, so the card tracks the press itself. As with a button,
    // press and release must both fall on the icon to count.
    pressedOnIcon_ = event->button() == Qt::LeftButton && iconRect().contains(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

void PromptCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool onIcon = pressedOnIcon_ && iconRect().contains(event->position().toPoint());
    pressedOnIcon_ = false;
    // The card is used again by the base handler after this, so the answering callback must not
    // delete it on the spot.
    if (onIcon) answerBody();
    QWidget::mouseReleaseEvent(event);
}

void PromptCard::answerBody() {
    // Without a body answer nothing is marked as answered, so the close button and the capsules
    // still work.
    if (notification_.bodyAnswer) answer(*notification_.bodyAnswer);
}

void PromptCard::answer(Answer a) {
    // One click answers once; the card goes away with the next drawing.
    if (parts_->answered) return;
    // Marked before the callback, so a click handled while it runs is dropped as well.
    parts_->answered = true;
    // A copy, so the callback gets a stable prompt even if the card's own is replaced meanwhile.
    const app::PanelNotification shown = notification_;
    if (onAnswer_) onAnswer_(shown, a);
}

}  // namespace ui::shell

#include "moc_PromptCard.cpp"  // meta-object code, compiled with this file
