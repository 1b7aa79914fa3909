/*
 * Shows a column of titles, rows and dividers in a popup and keeps it current while it is open.
 * The content callback turns the clock's time into lines; rebuild() makes the widgets for them,
 * and values_ keeps one entry per line so that refresh() can change texts in place. Showing the
 * popup refreshes it and starts a chain of single timers, each tick arming the next; hiding or
 * destroying it cancels the pending one. lines_ and values_ must stay equally long, as both are
 * read with the same index.
 */
#include "ui/sessiondetail/StatsPopover.h"

#include "core/Clock.h"
#include "ui/common/Artwork.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace ui::sessiondetail {

namespace {

// The label has no parent yet; the layout it is added to gives it one, and with it an owner.
QLabel* statsLabel(const QString& text, qreal pixels, QFont::Weight weight, const QColor& tone) {
    auto* label = new QLabel(text);
    // Names and values come from outside, so a text with angle brackets is shown as written and
    // not read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, tone);
    label->setPalette(pal);
    return label;
}

// Sets text, colour and accessible name together. Both rebuild() and refresh() go through here, so
// a row updated in place looks the same as a newly built one.
void toneStatsValue(QLabel* value, const StatsLine& line) {
    // A long identifier may break after its hyphens (a zero-width space there).
    QString shown = line.value;
    // replace() changes the copy: "ab-cd" is shown with a break point after the hyphen, while the
    // accessible name below keeps the plain value. The label's text can therefore differ from
    // line.value, which is why refresh() compares lines and not labels.
    value->setText(shown.replace(QLatin1Char('-'), QStringLiteral("-\u200B")));
    QPalette pal = value->palette();
    pal.setColor(QPalette::WindowText,
                 ui::common::color(line.warn ? core::theme::palette::warning : core::theme::palette::text));
    value->setPalette(pal);
    value->setAccessibleName(line.label + QStringLiteral(": ") + line.value);
}

}  // namespace

// The clock is held by reference and used again in the destructor, so it must outlive the popover.
// column_ has to be initialised before rows_, which is constructed on it; that follows the order
// of the members in the class, not of this list.
StatsPopover::StatsPopover(core::Clock& clock, std::function<StatsLines(core::Date now)> content, bool withLink,
                           QWidget* parent)
    : QFrame(parent, Qt::Popup),
      clock_(clock),
      content_(std::move(content)),
      column_(new QWidget),
      rows_(new QVBoxLayout(column_)),
      scroll_(new QScrollArea) {
    setObjectName(withLink ? QStringLiteral("statsPopover") : QStringLiteral("devStatsPopover"));
    // The click that closes it on its own button is not passed on, so that button
    // closes it instead of opening it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAccessibleName(withLink ? QStringLiteral("Sound settings and stats") : QStringLiteral("Developer diagnostics"));
    setFrameStyle(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::common::color(core::theme::palette::surfaceRaised));
    setPalette(pal);
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    // The rows scroll when the column is taller than the room it is given.
    scroll_->setFrameStyle(QFrame::NoFrame);
    // The column takes the viewport's width, so long values wrap at it and no horizontal bar is
    // needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(column_);
    scroll_->viewport()->setAutoFillBackground(false);
    // setWidget() turns this on for the widget it is given, so it is turned off after that call.
    // The popup's own raised colour then shows behind the rows.
    column_->setAutoFillBackground(false);
    outer->addWidget(scroll_, 1);
    if (withLink) {
        link_ = new QPushButton(QStringLiteral("Sound settings\u2026"));
        link_->setObjectName(QStringLiteral("soundSettingsLink"));
        link_->setAccessibleName(link_->text());
        link_->setFlat(true);
        link_->setFocusPolicy(Qt::TabFocus);  // no focus ring after a click
        link_->setCursor(Qt::PointingHandCursor);
        const QColor accent = ui::common::color(core::theme::palette::accent);
        link_->setIcon(QIcon(ui::common::Artwork::render(QStringLiteral("mic"), QSizeF(13, 13), accent, 2)));
        QPalette linkPal = link_->palette();
        linkPal.setColor(QPalette::ButtonText, accent);
        link_->setPalette(linkPal);
        link_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; }"));
        outer->addWidget(link_, 0, Qt::AlignLeft);
        connect(link_, &QPushButton::clicked, this, &StatsPopover::soundSettingsActivated);
    }
    // The first reading happens here, so lines() and heightForWidth() have content before the
    // popup is shown. It does not count in refreshCount(). An empty callback gives an empty
    // column.
    lines_ = content_ ? content_(clock_.now()) : StatsLines{};
    rebuild();
}

// The pending callback holds this object, so it must not stay on the clock after it.
StatsPopover::~StatsPopover() {
    if (timer_) clock_.cancel(*timer_);
}

void StatsPopover::setLinkEnabled(bool enabled) {
    if (link_) link_->setEnabled(enabled);
}

// Compares kinds and labels, not values or warnings. A title's text is its label, so a changed
// title also counts as a new shape, as does a row that comes or goes, such as "Low Power Mode".
bool StatsPopover::sameShape(const StatsLines& a, const StatsLines& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].label != b[i].label) return false;
    return true;
}

void StatsPopover::refresh() {
    ++refreshes_;
    StatsLines next = content_ ? content_(clock_.now()) : StatsLines{};
    // The loop below indexes lines_, values_ and next together, so all three must have the same
    // length before it runs.
    if (!sameShape(next, lines_) || values_.size() != next.size()) {
        lines_ = std::move(next);
        rebuild();
        fitHeight();
        return;
    }
    // Same rows: only the values that changed are set again.
    bool lengthChanged = false;
    for (std::size_t i = 0; i < next.size(); ++i)
        if (values_[i] && (next[i].value != lines_[i].value || next[i].warn != lines_[i].warn)) {
            // The height is measured again when a value's character count changes: "9.9 s" to "10
            // s" goes from 5 to 4 and does so, "12%" to "13%" or a mere change of colour does not.
            lengthChanged = lengthChanged || next[i].value.size() != lines_[i].value.size();
            toneStatsValue(values_[i], next[i]);
        }
    // The old lines are replaced after the loop, which still compares against them.
    lines_ = std::move(next);
    if (lengthChanged) fitHeight();
}

// At the width of 280 with margins of 16, the rows are measured at 248. Without lines the scroll
// area is hidden, so neither the rows nor the gap above the link is counted, and the height is the
// margins plus the link, if there is one.
int StatsPopover::heightForWidth(int width) const {
    const QMargins m = layout()->contentsMargins();
    const int inner = width - m.left() - m.right();
    int h = m.top() + m.bottom();
    if (!lines_.empty()) {
        h += column_->hasHeightForWidth() ? column_->heightForWidth(inner) : column_->sizeHint().height();
        if (link_) h += layout()->spacing();
    }
    if (link_) h += link_->sizeHint().height();
    return std::min(h, maximumHeight());
}

// Does nothing while the popup is hidden; showEvent() reaches it through refresh() when the shape
// or a value's length has changed.
void StatsPopover::fitHeight() {
    if (!isVisible()) return;
    layout()->activate();
    const int h = heightForWidth(width());
    if (h != height()) resize(width(), h);
}

// Replaces all row widgets, so a pointer got earlier from valueLabel() is no longer valid after
// it.
void StatsPopover::rebuild() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        // A row is a nested layout whose labels belong to the column widget, not to the layout.
        // They must be deleted one by one, as deleting the layout would leave them on screen. For
        // such an item widget() is null and the delete below has no effect.
        if (item->layout())
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        delete item->widget();
        delete item;
    }
    // Drops the pointers to the labels just deleted. Titles and dividers keep the null; rows fill
    // in theirs below.
    values_.assign(lines_.size(), nullptr);
    scroll_->setVisible(!lines_.empty());
    const QColor text = ui::common::color(core::theme::palette::text);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const StatsLine& line = lines_[i];
        switch (line.kind) {
        case StatsLine::Kind::divider: rows_->addWidget(new ui::common::Divider); break;
        case StatsLine::Kind::title:
            rows_->addWidget(
                statsLabel(line.label, 10, QFont::Bold, ui::common::color(core::theme::palette::mutedText)));
            break;
        case StatsLine::Kind::row: {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            QLabel* label =
                statsLabel(line.label, 11, QFont::Normal, ui::common::color(core::theme::palette::text, 0.85));
            // The label keeps its own width and the value, added with stretch 1, gets the rest of
            // the line.
            label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
            row->addWidget(label, 0, Qt::AlignTop);
            // Long values (a device name, a warning) wrap at the right edge.
            QLabel* value = statsLabel({}, 11, QFont::DemiBold, text);
            value->setWordWrap(true);
            value->setAlignment(Qt::AlignRight | Qt::AlignTop);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            toneStatsValue(value, line);
            row->addWidget(value, 1);
            values_[i] = value;
            rows_->addLayout(row);
            break;
        }
        }
    }
}

// The first match wins. "Stream", for instance, stands in both track sections, so with both
// present the upper one is returned.
QLabel* StatsPopover::valueLabel(const QString& rowLabel) const {
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == StatsLine::Kind::row && lines_[i].label == rowLabel) return values_[i];
    return nullptr;
}

void StatsPopover::schedule() {
    // A tick is already pending; a second one would start a parallel chain.
    if (timer_) return;
    timer_ = clock_.schedule(kRefreshMs, this, [this] {
        // The id is spent once the callback runs. Were it kept, schedule() below would return at
        // once and the refreshing would stop after one tick.
        timer_.reset();
        if (!isVisible()) return;
        refresh();
        schedule();
    });
}

void StatsPopover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The schedule starts anew with each opening.
    if (timer_) clock_.cancel(*timer_);
    // cancel() takes the id by value here, so timer_ must be emptied as well, or schedule() would
    // take the old tick for a pending one.
    timer_.reset();
    // Reads at once, so a reopened popup does not show the values of its last opening until the
    // first tick a second later.
    refresh();
    schedule();
}

// Any way of hiding the popup ends here, a call to hide() included. The signal comes last, when no
// tick is pending any more.
void StatsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (timer_) clock_.cancel(*timer_);
    timer_.reset();
    Q_EMIT dismissed();
}

}  // namespace ui::sessiondetail

#include "moc_StatsPopover.cpp"  // meta-object code, compiled with this file
