/*
 * Shows one page of upcoming meetings as a row of clickable cards and words each card's time. The
 * owner passes the whole event list and a page to setEvents, which keeps the count and page for
 * the arrows and rebuilds the row. Clicks only emit signals: an arrow asks for another page, which
 * appears once the owner calls setEvents again, and a card hands over its event. The pane and its
 * cards hold a reference to the same clock, which must outlive them.
 */
#include "ui/main/ComingUpPane.h"

#include "core/CalendarDays.h"
#include "core/Clock.h"
#include "meetings/NextMeeting.h"
#include "ui/common/Buttons.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <cmath>

namespace ui::main {

namespace {

constexpr qreal kCardTitlePixels = 12;
constexpr qreal kCardTimePixels = 11;
constexpr int kCardPadX = 10;
constexpr int kCardPadY = 8;
constexpr int kCardGap = 2;
constexpr qreal kCardRadius = 8;
constexpr int kCardSpacing = 8;

QString takeNotesLabel(const meetings::CalendarEvent& event) { return QStringLiteral("Take notes: ") + event.title; }

}  // namespace

// ---- a card

ComingUpCard::ComingUpCard(meetings::CalendarEvent event, core::Clock& clock, QWidget* parent)
    : QAbstractButton(parent),
      event_(std::move(event)),
      clock_(clock) {
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the card but a mouse click does not focus it, so clicking leaves no focus ring
    // behind.
    setFocusPolicy(Qt::TabFocus);
    // Ignoring the hinted width lets the row's equal stretch factors alone size the cards, however
    // long a title is.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The whole title: only the painted line is elided.
    setAccessibleName(takeNotesLabel(event_));
    ui::common::setTooltip(this, takeNotesLabel(event_), std::nullopt, ui::common::TooltipEdge::bottom);
}

// Reads the clock, calendar and locale on each call and stores no text, so a repaint is enough to
// move the wording on.
QString ComingUpCard::timeText() const {
    const std::unique_ptr<icu::Calendar> calendar = core::userCalendar();
    return ComingUpPane::cardTime(event_, clock_.now(), *calendar, icu::Locale::getDefault());
}

QSize ComingUpCard::sizeHint() const {
    const QFontMetricsF title(ui::common::uiFont(kCardTitlePixels, QFont::Medium));
    const QFontMetricsF time(ui::common::uiFont(kCardTimePixels));
    // The height is the same stack paintEvent draws: padding, title line, gap, time line, padding.
    // Font heights can be fractional, so the sum is rounded up: 8 + 15 + 2 + 13.5 + 8 = 46.5 gives
    // 47. Change both methods together.
    return {120, int(std::ceil(kCardPadY * 2 + title.height() + kCardGap + time.height()))};
}

void ComingUpCard::paintEvent(QPaintEvent*) {
    using namespace core::theme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so it fades the box, border and both lines of text alike.
    if (!isEnabled()) p.setOpacity(0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::common::color(palette::border), 1));
    p.setBrush(ui::common::color(isDown() ? palette::surfaceHover : palette::surface));
    p.drawRoundedRect(box, kCardRadius, kCardRadius);
    if (hasFocus()) ui::common::paintFocusRing(p, box, kCardRadius);

    const QFont titleFont = ui::common::uiFont(kCardTitlePixels, QFont::Medium);
    const QFont timeFont = ui::common::uiFont(kCardTimePixels);
    const QFontMetricsF titleMetrics(titleFont);
    // Both lines are elided to this width. A card 200 wide has a box of 199, which leaves 179 for
    // text.
    const qreal width = box.width() - kCardPadX * 2;
    // Plain text on one line: a title from the calendar is never read as markup.
    const QString title = titleMetrics.elidedText(meetings::NextMeeting::flatten(event_.title), Qt::ElideRight, width);
    p.setFont(titleFont);
    p.setPen(ui::common::color(palette::text));
    const QRectF titleRect(kCardPadX, kCardPadY, width, titleMetrics.height());
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    p.setFont(timeFont);
    p.setPen(ui::common::color(palette::mutedText));
    const QFontMetricsF timeMetrics(timeFont);
    p.drawText(QRectF(kCardPadX, titleRect.bottom() + kCardGap, width, timeMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               timeMetrics.elidedText(timeText(), Qt::ElideRight, width));
}

// ---- the strip

ComingUpPane::ComingUpPane(core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      cardRow_(new QWidget),
      earlier_(new ui::common::IconButton(QStringLiteral("chevron.left"), QStringLiteral("Earlier meetings"))),
      later_(new ui::common::IconButton(QStringLiteral("chevron.right"), QStringLiteral("Later meetings"))) {
    setObjectName(QStringLiteral("comingUp"));
    setAccessibleName(QStringLiteral("Coming up"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 10, 20, 6);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("COMING UP"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(ui::common::uiFont(11, QFont::DemiBold));
    QPalette muted = title->palette();
    muted.setColor(QPalette::WindowText, ui::common::color(core::theme::palette::mutedText));
    title->setPalette(muted);
    header->addWidget(title);
    header->addStretch(1);
    for (ui::common::IconButton* arrow : {earlier_, later_}) {
        arrow->setFixedSize(20, 18);
        arrow->setSymbolPixels(10);
        // setEvents picks a paler symbol colour for an arrow that cannot be used, so the button's
        // own dimming is turned off.
        arrow->setDimsWhenDisabled(false);
        header->addWidget(arrow);
    }
    column->addLayout(header);

    auto* row = new QHBoxLayout(cardRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kCardSpacing);
    column->addWidget(cardRow_);

    // Each arrow asks only for a page that exists.
    connect(earlier_, &QAbstractButton::clicked, this, [this] {
        const int to = meetings::ComingUpPaging::clamp(page_ - 1, count_);
        // page_ stays as it is here and changes only in setEvents, so the arrows keep matching the
        // cards on show until the owner answers.
        if (to != page_) Q_EMIT pageRequested(to);
    });
    connect(later_, &QAbstractButton::clicked, this, [this] {
        const int to = meetings::ComingUpPaging::clamp(page_ + 1, count_);
        if (to != page_) Q_EMIT pageRequested(to);
    });
}

// Takes the full list, not one page of it, since the paging is worked out from its size. The page
// is clamped here as well, so one left over from a longer list still lands on a page that exists.
// Earlier cards are destroyed, so pointers from cards() or fillers() do not survive this call.
void ComingUpPane::setEvents(const std::vector<meetings::CalendarEvent>& events, int page, bool transcribing) {
    using Paging = meetings::ComingUpPaging;
    count_ = int(events.size());
    page_ = Paging::clamp(page, count_);
    const bool paged = Paging::lastPage(count_) > 0;
    earlier_->setVisible(paged);
    later_->setVisible(paged);
    const bool back = page_ > 0;
    const bool forward = Paging::canGoForward(page_, count_);
    earlier_->setEnabled(back);
    later_->setEnabled(forward);
    earlier_->setSymbolColor(back ? core::theme::palette::mutedText : core::theme::palette::border);
    later_->setSymbolColor(forward ? core::theme::palette::mutedText : core::theme::palette::border);

    // The cast relies on the constructor having given cardRow_ a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(cardRow_->layout());
    // takeAt hands the item to the caller, and deleting an item does not delete its widget, so
    // both are deleted, the widget first because it is reached through the item. Deleting at once
    // also keeps old cards out of the next cards() lookup.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<meetings::CalendarEvent> shown = Paging::slice(events, page_);
    for (const meetings::CalendarEvent& e : shown) {
        auto* card = new ComingUpCard(e, clock_);
        // While transcribing, the cards stay visible at half opacity but cannot be clicked.
        card->setEnabled(!transcribing);
        // The signal passes a reference to the card's own copy of the event, which lives until the
        // card is deleted by the next rebuild.
        connect(card, &QAbstractButton::clicked, this, [this, card] { Q_EMIT startRequested(card->calendarEvent()); });
        row->addWidget(card, 1);
        card->show();  // now, so the row's height counts it at once
    }
    // Fillers keep each card to a third of the width on a short page.
    for (int i = int(shown.size()); i < Paging::kCardsPerPage; ++i) {
        // A filler has the same stretch and ignored width as a card. In a row 616 wide, two gaps
        // of 8 leave 600, so a lone card gets 200 and two fillers take the rest.
        auto* filler = new QWidget;
        filler->setObjectName(QStringLiteral("comingUpFiller"));
        filler->setMinimumHeight(1);
        filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        row->addWidget(filler, 1);
        filler->show();
    }
}

// Children are found in the order they were created, which is the page's order from left to right.
QList<ComingUpCard*> ComingUpPane::cards() const { return cardRow_->findChildren<ComingUpCard*>(); }

QList<QWidget*> ComingUpPane::fillers() const {
    // The name has to match the one setEvents gives each filler, as plain widgets have no type of
    // their own to search by.
    return cardRow_->findChildren<QWidget*>(QStringLiteral("comingUpFiller"));
}

QString ComingUpPane::cardTime(const meetings::CalendarEvent& event, core::Date now, const icu::Calendar& calendar,
                               const icu::Locale& locale) {
    // The start counts as running and the end does not: a meeting from 10:00 to 10:30 reads "Now"
    // at 10:00 but no longer at 10:30.
    if (event.start <= now && now < event.end) return QStringLiteral("Now");
    const double seconds = event.start.secondsSince(now);
    if (seconds > 0) {
        // Whole minutes, rounded down: 119 seconds gives 1 and "in a minute", 120 gives "in 2
        // min", 1859 still gives "in 30 min", and 1860 goes on to the clock time. The countdown
        // ignores the date, so at 23:50 a meeting at 00:10 reads "in 20 min" with no day word.
        const auto minutes = qint64(seconds / 60);
        if (minutes <= 1) return QStringLiteral("in a minute");
        if (minutes <= 30) return QStringLiteral("in %1 min").arg(minutes);
    }
    // Reached for a start more than 30 minutes off, and for a meeting already over. The text stays
    // empty if no formatter is returned.
    QString time;
    if (const std::unique_ptr<icu::DateFormat> format = meetings::NextMeeting::timeFormatter(calendar, locale)) {
        icu::UnicodeString out;
        format->format(core::toUDate(event.start), out);
        time = core::fromIcu(out);
    }
    if (std::optional<QString> day = meetings::ComingUp::dayLabel(event, now, calendar, locale))
        return *day + QLatin1Char(' ') + time;
    return time;
}

}  // namespace ui::main

#include "moc_ComingUpPane.cpp"  // meta-object code, compiled with this file
