/*
 * Fills and sizes a popup with a note's title, date line, attendees and agenda. The constructor
 * builds the fixed parts once; setSession() then writes the texts, rebuilds the attendee rows and
 * derives the width from the finished labels, so the measuring has to come last. attendeeTexts()
 * and agendaText() read the widgets back instead of keeping copies, which ties them to the object
 * name and the hidden state that setSession() sets. A hide of the popup ends in dismissed(),
 * whatever caused it.
 */
#include "ui/sessiondetail/MetadataPopover.h"

#include "core/CalendarDays.h"
#include "ui/common/Artwork.h"
#include "ui/common/Divider.h"
#include "ui/common/Look.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>
#include <QVBoxLayout>

#include <cmath>

namespace ui::sessiondetail {

namespace {

// Plain text keeps markup in a title, attendee or agenda from being interpreted, so it shows as
// typed. The label has no parent yet; the layout it is added to gives it one.
QLabel* metadataLabel(const QString& text, qreal pixels, QFont::Weight weight, const core::theme::DynamicColor& tone) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::common::uiFont(pixels, weight));
    label->setWordWrap(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(tone));
    label->setPalette(pal);
    return label;
}

QPixmap metadataSymbol(const QString& name, qreal pixels, const core::theme::DynamicColor& tone, qreal dpr) {
    return ui::common::Artwork::render(name, QSizeF(pixels, pixels), ui::common::color(tone), dpr);
}

}  // namespace

QString metadataDateLine(core::Date createdAt, const std::optional<core::Date>& endedAt) {
    const QLocale locale;
    // Date and time are both taken in the system's time zone, so they cannot disagree around
    // midnight.
    QString line = core::localizedDate(createdAt, u"EEEMMMd", locale, QTimeZone::systemTimeZone()) +
                   QStringLiteral(" \u00B7 ") +
                   locale.toString(createdAt.toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
    if (endedAt) {
        // 42 min 50 s gives 42. A meeting of 30 s truncates to 0 and is raised to 1, as is an end
        // that lies before the start.
        const double minutes = std::trunc(endedAt->secondsSince(createdAt) / 60);
        line +=
            QStringLiteral(" \u00B7 ") + QString::number(std::max<qint64>(1, qint64(minutes))) + QStringLiteral(" min");
    }
    return line;
}

MetadataPopover::MetadataPopover(QWidget* parent)
    : QFrame(parent, Qt::Popup),
      icon_(new QLabel),
      title_(metadataLabel({}, 13, QFont::Medium, core::theme::palette::text)),
      date_(metadataLabel({}, 11, QFont::Normal, core::theme::palette::mutedText)),
      attendees_(new QWidget),
      agenda_(new QWidget),
      agendaBody_(metadataLabel({}, 11, QFont::Normal, core::theme::palette::text)) {
    setObjectName(QStringLiteral("metadataPopover"));
    // The click that closes it on its own button is not passed on, so that button
    // closes it instead of opening it again.
    setAttribute(Qt::WA_NoMouseReplay);
    setAccessibleName(QStringLiteral("Meeting details"));
    setFrameStyle(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ui::common::color(core::theme::palette::surfaceRaised));
    setPalette(pal);
    // A starting width; setSession() replaces it with one that fits the content.
    setFixedWidth(kMinWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    lines->addWidget(title_);
    lines->addWidget(date_);
    header->addLayout(lines, 1);
    column->addLayout(header);
    column->addWidget(attendees_);
    column->addWidget(agenda_);
    auto* agendaColumn = new QVBoxLayout(agenda_);
    agendaColumn->setContentsMargins(0, 0, 0, 0);
    agendaColumn->setSpacing(8);
    agendaColumn->addWidget(new ui::common::Divider);
    agendaColumn->addWidget(metadataLabel(QStringLiteral("AGENDA"), 10, QFont::Bold, core::theme::palette::mutedText));
    agendaColumn->addWidget(agendaBody_);
    agendaBody_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The layout stays empty here and is reached again through attendees_->layout() when a note is
    // set.
    new QVBoxLayout(attendees_);
    attendees_->layout()->setContentsMargins(0, 0, 0, 0);
    attendees_->layout()->setSpacing(4);
}

void MetadataPopover::setSession(const sessions::Session& s) {
    const bool hasEvent = s.calendarEventID.has_value();
    headerSymbol_ = hasEvent ? QStringLiteral("calendar") : QStringLiteral("calendar.badge.exclamationmark");
    icon_->setPixmap(metadataSymbol(headerSymbol_, 14, core::theme::palette::mutedText, devicePixelRatioF()));
    // Without a calendar event the note's own title is not shown at all.
    title_->setText(hasEvent ? s.title : QStringLiteral("No calendar event"));
    date_->setText(metadataDateLine(s.createdAt, s.endedAt));

    QLayout* rows = attendees_->layout();
    // takeAt() hands over the item but not its widget, so both are deleted. The widgets go at
    // once, not through deleteLater(), because the findChildren() calls below would otherwise
    // still measure the previous note's rows. The divider sits in the same layout and is cleared
    // with them.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    attendees_->setVisible(!s.attendees.isEmpty());
    if (!s.attendees.isEmpty()) {
        rows->addWidget(new ui::common::Divider);
        for (const QString& attendee : s.attendees) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("attendeeRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            auto* symbol = new QLabel;
            symbol->setPixmap(
                metadataSymbol(QStringLiteral("person"), 11, core::theme::palette::mutedText, devicePixelRatioF()));
            line->addWidget(symbol);
            QLabel* text = metadataLabel(attendee, 11, QFont::Normal, core::theme::palette::text);
            // The name is how the width calculation and attendeeTexts() find these labels, so it
            // has to stay the same in all three places.
            text->setObjectName(QStringLiteral("attendeeText"));
            line->addWidget(text, 1);
            rows->addWidget(row);
        }
    }
    const bool showsAgenda = s.agenda && !s.agenda->isEmpty();
    agenda_->setVisible(showsAgenda);
    agendaBody_->setText(showsAgenda ? *s.agenda : QString());
    // As wide as the longest line wants, between the two bounds; longer lines wrap.
    const auto widest = [](const QLabel* label) {
        // Measured line by line, since an agenda may hold line breaks and its full length would
        // overstate the width.
        qreal w = 0;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            w = std::max(w, QFontMetricsF(label->font()).horizontalAdvance(line));
        return w;
    };
    // The title and date stand beside the icon: 14 for the symbol and 8 for the spacing. Attendee
    // rows likewise add 11 and 8.
    qreal content = std::max(widest(title_), widest(date_)) + 14 + 8;
    for (const QLabel* label : attendees_->findChildren<QLabel*>(QStringLiteral("attendeeText")))
        content = std::max(content, widest(label) + 11 + 8);
    if (showsAgenda) content = std::max(content, widest(agendaBody_));
    const int frame = 2 * frameWidth();
    // The 32 is the column's left and right margins of 16. Content of 200.3 with a frame width of
    // 1 gives 201 + 32 + 2 = 235; a sum of 180 is raised to 220 and one of 400 cut to 300.
    setFixedWidth(std::clamp(int(std::ceil(content)) + 32 + frame, kMinWidth, kMaxWidth));
    layout()->activate();
    // Wrapped labels make the height depend on the width, so it is asked for after the width is
    // fixed.
    resize(width(), hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height());
}

QStringList MetadataPopover::attendeeTexts() const {
    QStringList out;
    for (const QLabel* label : attendees_->findChildren<QLabel*>(QStringLiteral("attendeeText"))) out << label->text();
    return out;
}

std::optional<QString> MetadataPopover::agendaText() const {
    // isHidden() reflects what setSession() chose even while the popup is not on screen;
    // isVisible() would be false then.
    if (agenda_->isHidden()) return std::nullopt;
    return agendaBody_->text();
}

void MetadataPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT dismissed();
}

}  // namespace ui::sessiondetail

#include "moc_MetadataPopover.cpp"  // meta-object code, compiled with this file
