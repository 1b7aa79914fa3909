#pragma once
// The main window over a real calendar fed by the loopback Google Calendar,
// for what stands above the notes.
#include "UiTestBed.h"
#include "account/GoogleCalendarTokenStore.h"
#include "core/Http.h"
#include "fakes/FakeGoogleCalendar.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarManager.h"
#include "meetings/GoogleCalendarSource.h"
#include "ui/main/MainToolbar.h"
#include "ui/main/MainWindow.h"
#include "ui/main/NotesListModel.h"
#include "ui/main/NotesListView.h"
#include "ui/main/NotesSearch.h"
#include "ui/main/SearchControl.h"

#include <QLayout>

namespace uitest {

struct AboveNotesTestBed : UiTestBed {
    core::HttpClient http{clock};
    fakes::FakeGoogleCalendar google;
    std::shared_ptr<account::GoogleCalendarTokenStore> tokens = std::make_shared<account::GoogleCalendarTokenStore>(
        std::make_shared<account::InMemoryTokenStore>(QStringLiteral("refresh-1")));
    std::unique_ptr<meetings::CalendarManager> calendar;
    std::unique_ptr<ui::main::MainWindow> window;

    ~AboveNotesTestBed() {
        window.reset();
        state.reset();
        calendar.reset();
    }

    ui::main::MainWindow& open(const std::vector<sessions::Session>& notes = {}) {
        tokens->access = QStringLiteral("access-0");
        tokens->accessExpiry = clock.now().addingSeconds(86400);
        calendar = std::make_unique<meetings::CalendarManager>(settings, clock);
        for (const auto& n : notes) store->save(n);
        app::AppState::Dependencies d = recordingDependencies();
        d.calendar = calendar.get();
        state = build(std::move(d));
        zoom = std::make_unique<core::TextZoom>(settings);
        window = std::make_unique<ui::main::MainWindow>(*state, *zoom);
        window->show();
        return *window;
    }
    // A meeting from `startIn` to `endIn` minutes after noon.
    static QByteArray meeting(const QByteArray& id, const QByteArray& title, double startIn, double endIn) {
        return fakes::FakeGoogleCalendar::event(id, localNoon().addingSeconds(startIn * 60).iso8601().toUtf8(),
                                                localNoon().addingSeconds(endIn * 60).iso8601().toUtf8(),
                                                "\"summary\":\"" + title + "\",\"location\":\"https://zoom.us/j/" + id +
                                                    "\"");
    }
    // `count` meetings an hour apart from one o'clock, called "Meeting 1" and on.
    static QList<QByteArray> meetings(int count) {
        QList<QByteArray> out;
        for (int i = 1; i <= count; ++i)
            out << meeting("m" + QByteArray::number(i), "Meeting " + QByteArray::number(i), 60.0 * i, 60.0 * i + 30);
        return out;
    }
    // The calendar answers with `items`; the manager has them once this returns.
    void loadEvents(const QList<QByteArray>& items) {
        google.answerEvents(fakes::FakeGoogleCalendar::eventsAnswer(items));
        if (!calendar->google())
            calendar->attachGoogleSource(std::make_shared<meetings::GoogleCalendarSource>(
                QStringLiteral("client"), tokens, std::make_shared<meetings::CalendarCache>(settings), http,
                google.endpoints()));
        else
            calendar->refresh(clock.now());
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return int(calendar->comingUp().size()) == std::min(5, int(items.size())); }));
    }
    // The names of the widgets shown above the list, top to bottom.
    QStringList aboveNotes() const {
        QStringList out;
        QLayout* column = window->list()->parentWidget()->layout();
        for (int i = 0; i < column->count(); ++i) {
            QWidget* w = column->itemAt(i)->widget();
            if (w && w != window->list() && !w->isHidden()) out << w->objectName();
        }
        return out;
    }
    // Types `query` in the search field (empty: ends the search) and waits for its results.
    void search(const QString& query) {
        ui::main::SearchControl& control = *window->toolbar()->search();
        if (query.isEmpty()) {
            control.endSearch();
            return;
        }
        control.open();
        control.setQuery(query);
        window->search()->waitForWorker();
        testsupport::waitUntil([&] { return window->search()->isCurrent() && window->search()->isComplete(); }, 5000);
    }
};

}  // namespace uitest
