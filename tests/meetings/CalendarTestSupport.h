#pragma once
// Shared by the calendar tests: a fixed time zone and instants written as text.
#include "core/Date.h"
#include "core/Rfc3339.h"
#include "meetings/CalendarCache.h"
#include "meetings/CalendarEvent.h"

#include <QString>
#include <QThreadPool>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace calendartest {

inline meetings::DayZone berlin() {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_shared<icu::GregorianCalendar>(
        icu::TimeZone::createTimeZone(icu::UnicodeString(u"Europe/Berlin")), icu::Locale("en_GB"), status);
    if (U_FAILURE(status)) throw std::runtime_error("no Europe/Berlin calendar");
    return calendar;
}

inline core::Date at(const char16_t* rfc3339) {
    const auto d = core::parseRfc3339(rfc3339);
    if (!d) throw std::runtime_error("bad test time");
    return *d;
}

inline meetings::CalendarEvent event(const QString& id, core::Date start, core::Date end, bool meeting = true) {
    meetings::CalendarEvent e;
    e.id = id;
    e.title = QStringLiteral("Event ") + id;
    e.start = start;
    e.end = end;
    if (meeting) e.meetingURL = QUrl(QStringLiteral("https://meet.google.com/") + id);
    return e;
}

// Keeps every thread of the shared thread pool busy until release(), so that
// work queued on it waits: a test can act while an answer waits for its
// conversion, and sees that nothing converts it on the main thread.
class HeldThreadPool {
public:
    HeldThreadPool() {
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool.start([this] {
                std::unique_lock lock(mutex_);
                ++holding_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                --holding_;
                changed_.notify_all();
            });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holding_ == threads; });
    }
    ~HeldThreadPool() {
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return holding_ == 0; });
    }
    HeldThreadPool(const HeldThreadPool&) = delete;
    HeldThreadPool& operator=(const HeldThreadPool&) = delete;

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    bool released_ = false;
};

}  // namespace calendartest
