#pragma once
// The strip of the day's next meetings above the notes: a "Coming up" header
// with page arrows when there is more than one page, and a row of up to three
// cards, each starting notes for its meeting in one click. The card's time is
// worked out each time it is painted, from the clock's now.
#include "core/Date.h"
#include "meetings/CalendarEvent.h"

#include <QAbstractButton>
#include <QWidget>

#include <unicode/calendar.h>
#include <unicode/locid.h>

#include <vector>

class QLabel;
namespace core {
class Clock;
}
namespace ui::common {
class IconButton;
}

namespace ui::main {

// One meeting: its title and when it starts, painted in a rounded card that is the hit area.
class ComingUpCard final : public QAbstractButton {
    Q_OBJECT
public:
    ComingUpCard(meetings::CalendarEvent event, core::Clock& clock, QWidget* parent = nullptr);

    const meetings::CalendarEvent& calendarEvent() const { return event_; }
    QString timeText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    meetings::CalendarEvent event_;
    core::Clock& clock_;
};

class ComingUpPane final : public QWidget {
    Q_OBJECT
public:
    explicit ComingUpPane(core::Clock& clock, QWidget* parent = nullptr);

    // Shows the page `page` (clamped by the caller) of `events`.
    void setEvents(const std::vector<meetings::CalendarEvent>& events, int page, bool transcribing);

    // "Now", "in a minute", "in 12 min", else the short time, after the day word when it is not today.
    static QString cardTime(const meetings::CalendarEvent& event, core::Date now, const icu::Calendar& calendar,
                            const icu::Locale& locale);

    QList<ComingUpCard*> cards() const;
    // The transparent widgets that keep a card to a third of the row.
    QList<QWidget*> fillers() const;
    ui::common::IconButton* earlier() const { return earlier_; }
    ui::common::IconButton* later() const { return later_; }

Q_SIGNALS:
    void pageRequested(int page);
    void startRequested(const meetings::CalendarEvent& event);

private:
    core::Clock& clock_;
    QWidget* cardRow_;
    ui::common::IconButton* earlier_;
    ui::common::IconButton* later_;
    int page_ = 0;
    int count_ = 0;
};

}  // namespace ui::main
