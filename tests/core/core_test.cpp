/*
 * Checks the small helpers that the rest of the program builds on: dates, text, JSON, clocks, data
 * paths, atomic file writes and the log. Most tests call a helper with a table of inputs or a
 * short sequence of steps and compare the results. Some touch state of the whole process, such as
 * environment variables, the Qt message handler, the file-size limit and the shared log store, so
 * their order of saving, changing and restoring matters. Virtual clocks move only when a test
 * advances them, while the system clock tests need a running event loop for their timers.
 */
#include "core/AtomicFile.h"
#include "core/Clock.h"
#include "core/Date.h"
#include "core/Json.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/QtMessages.h"
#include "core/Text.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using core::Date;

// The name of this category is expected in front of its messages in the log.
Q_LOGGING_CATEGORY(testCategory, "quillmere.test")

TEST(Date, JsonNumberRoundTripIsBitIdentical) {
    // The values include ones that short decimal text would change: 0.1 + 0.2 is
    // 0.30000000000000004 and needs 17 digits to come back the same.
    for (double v : {0.0, 700000000.0, 722512345.123456789, -1.5e-7, 1e300, 0.1 + 0.2}) {
        auto text = core::json::dumpCompact(core::json::number(v));
        double back = core::json::parse(text).get<double>();
        // The bytes are compared because == would accept a zero of the other sign.
        EXPECT_EQ(0, std::memcmp(&v, &back, sizeof v)) << text;
    }
}

TEST(Date, QDateTimeAndUnixConversions) {
    // Date counts its seconds from the start of 2001 in UTC, which is 978307200 in Unix time, so
    // this instant has to give 0.
    Date d = Date::fromUnix(978307200.0);
    EXPECT_EQ(d.seconds, 0.0);
    EXPECT_EQ(Date(0).toQDateTime().toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
    Date back = Date::fromQDateTime(Date(12.5).toQDateTime());
    EXPECT_DOUBLE_EQ(back.seconds, 12.5);
}

// The sentinel has to sort before real dates, and it has to be a date that can still be written in
// ISO form.
TEST(Date, DistantPastIsTheFirstDayOfYearOneAndBeforeEveryRealDate) {
    const QDateTime firstDay(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    EXPECT_EQ(Date::distantPast().unixSeconds(), double(firstDay.toSecsSinceEpoch()));
    EXPECT_EQ(Date::distantPast().iso8601(), QStringLiteral("0001-01-01T00:00:00Z"));
    EXPECT_LT(Date::distantPast(), Date::fromUnix(-62135596799.0));  // a second later
    EXPECT_LT(Date::distantPast(), Date(0));
}

TEST(Date, StrictIso8601) {
    struct Case {
        const char* text;
        std::optional<double> unix;
    };
    // Only a full date and time with T between them and Z at the end is accepted; a fraction is
    // optional. 2023-02-29 has the right form but is no day of the calendar.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 978307200.0},
        {"2024-02-29T12:30:15Z", 1709209815.0},
        {"2024-02-29T12:30:15.250Z", 1709209815.25},
        {"2024-02-29", std::nullopt},
        {"2024-02-29T12:30:15", std::nullopt},
        {"2024-02-29T12:30:15+01:00", std::nullopt},
        {"2023-02-29T12:30:15Z", std::nullopt},
        {"2024-02-29 12:30:15Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto d = Date::parseIso8601(QString::fromUtf8(c.text));
        // Stops at a mismatch, so inside the branch below both the result and the expected value
        // are known to exist.
        ASSERT_EQ(d.has_value(), c.unix.has_value()) << c.text;
        if (d) {
            EXPECT_DOUBLE_EQ(d->unixSeconds(), *c.unix) << c.text;
        }
    }
    // Passing true writes the fraction as three digits, .250 here; the default leaves it out.
    EXPECT_EQ(Date::fromUnix(1709209815.25).iso8601(true), QStringLiteral("2024-02-29T12:30:15.250Z"));
    EXPECT_EQ(Date::fromUnix(1709209815.25).iso8601(), QStringLiteral("2024-02-29T12:30:15Z"));
}

TEST(Text, TrimSets) {
    using namespace core::text;
    // NBSP (Zs), line separator (Zl), NEL, tab, CR.
    const QString padded = QString::fromUtf8("\u00a0\t\r\n\u2028\u0085 hi there \u3000\n");
    // Line breaks and Unicode spaces both go from the ends, while the space between the words
    // stays.
    EXPECT_EQ(trimmed(padded), QStringLiteral("hi there"));
    // The newline is not in this smaller set, so trimming at the end stops at once and the space
    // before it stays too.
    EXPECT_EQ(trimmedSpacesAndTabs(QString::fromUtf8("\u00a0\t hi \n")), QStringLiteral("hi \n"));
    EXPECT_EQ(trimmedSpacesAndTabs(QString::fromUtf8("\u2028x\u2028")), QString::fromUtf8("\u2028x\u2028"));
    EXPECT_TRUE(isBlank(QString::fromUtf8(" \n\u2029 ")));
    EXPECT_FALSE(isBlank(QStringLiteral(" a ")));
}

TEST(Text, LowercaseNormalisationGraphemesUuid) {
    using namespace core::text;
    EXPECT_EQ(lowercased(QString::fromUtf8("ÉCOLE İ")), QString::fromUtf8("école i̇"));
    EXPECT_EQ(lowercased(QStringLiteral("ABC")), QStringLiteral("abc"));
    EXPECT_EQ(nfc(QString::fromUtf8("e\u0301")), QString::fromUtf8("é"));
    // The four are an e with its accent, a thumb with its skin tone, a flag made of two letters,
    // and an a.
    EXPECT_EQ(graphemeCount(QString::fromUtf8("e\u0301👍🏽🇫🇷a")), 4);
    EXPECT_EQ(graphemeCount(QString()), 0);
    QUuid id = QUuid::createUuid();
    QString text = uuidText(id);
    EXPECT_EQ(text.size(), 36);
    // UUIDs are written in upper case, but the next check shows that lower case is read as well.
    EXPECT_EQ(text, text.toUpper());
    EXPECT_EQ(parseUuid(text.toLower()), id);
    EXPECT_FALSE(parseUuid(QStringLiteral("{") + text + QStringLiteral("}")));
    EXPECT_FALSE(parseUuid(QStringLiteral("not-a-uuid")));
    // The length and the hyphens are right here; only the last character, which is no hex digit,
    // makes it invalid.
    EXPECT_FALSE(parseUuid(text.left(35) + QStringLiteral("g")));
}

TEST(Text, PlainOrderIsScalarOrderAfterNfcCaseSensitive) {
    using core::text::plainLess;
    struct Case {
        const char16_t* a;
        const char16_t* b;
        // False covers both a later name and an equal one. Equal names therefore need two rows,
        // one for each direction.
        bool less;
    };
    const Case cases[] = {
        {u"Ann", u"Bob", true},
        {u"Bob", u"ann", true},  // upper case before lower case, whatever the locale
        {u"ann", u"Bob", false},
        {u"Ann", u"Ann", false},
        {u"Ann", u"Anna", true},
        {u"", u"A", true},
        {u"Zoe", u"\u00c9mile", true},  // É (U+00C9) after every ASCII letter
        // U+1F600 (two UTF-16 units from U+D83D) after U+FF21: UTF-16 order says the opposite.
        {u"\uff21", u"\U0001F600", true},
        {u"\U0001F600", u"\uff21", false},
        // An e with a combining acute is the same name as é, and sorts with it.
        {u"e\u0301", u"\u00e9", false},
        {u"\u00e9", u"e\u0301", false},
        {u"e\u0301b", u"\u00e9a", false},  // without NFC, "e" would sort before "é"
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        EXPECT_EQ(plainLess(a, b), c.less) << a.toStdString() << " < " << b.toStdString();
    }
    // Where UTF-16 order would have put it.
    EXPECT_LT(QString::fromUtf16(u"\U0001F600").compare(QString::fromUtf16(u"\uff21")), 0);
}

TEST(Json, StrictReadingRules) {
    // Each field stands for one rule: s a plain match, n a null, i an integer, f and h numbers
    // with a point, b a boolean.
    auto j = core::json::parse(std::string_view(R"({"s":"x","n":null,"i":3,"f":2.0,"h":2.5,"b":true})"));
    EXPECT_EQ(core::json::required<QString>(j, "s"), QStringLiteral("x"));
    // A null counts as absent for an optional field, but a required one refuses it.
    EXPECT_FALSE(core::json::optional<QString>(j, "n"));
    EXPECT_THROW(core::json::required<QString>(j, "n"), core::JsonDecodeError);
    EXPECT_THROW(core::json::required<QString>(j, "i"), core::JsonDecodeError);
    // 2.0 has no fraction and is read as 2, while 2.5 is refused instead of being rounded.
    EXPECT_EQ(core::json::required<std::int64_t>(j, "f"), 2);
    EXPECT_THROW(core::json::required<std::int64_t>(j, "h"), core::JsonDecodeError);
    // A number is not taken for a boolean, not even one other than zero.
    EXPECT_THROW(core::json::required<bool>(j, "i"), core::JsonDecodeError);
    EXPECT_THROW(core::json::parse(std::string_view("{")), core::JsonDecodeError);
}

// nlohmann alone stops reading at a NUL byte and would take what came before.
TEST(Json, ARawNulByteIsMalformedEverywhere) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL in the string; as plain C strings these texts would
    // end at the first one.
    for (const std::string& text : {"{}\0"s, "{}\0garbage"s, "{\0}"s, "\0{}"s, "[\"a\0\"]"s}) {
        EXPECT_THROW(core::json::parse(text), core::JsonDecodeError);
        EXPECT_TRUE(core::json::parseOrDiscarded(text).is_discarded());
    }
    // The escaped form is valid JSON and gives a string of one NUL character, so only the raw byte
    // is refused.
    EXPECT_EQ(core::json::parse(std::string_view(R"(["\u0000"])")), core::Json::array({std::string(1, '\0')}));
    EXPECT_TRUE(core::json::parseOrDiscarded(R"({"a":1})").is_object());
    EXPECT_TRUE(core::json::parseOrDiscarded("{").is_discarded());
}

// A floating-point value becomes an integer only inside int64's range, checked
// before the conversion (which is undefined outside it).
TEST(Json, IntegralDoublesOutsideInt64AreRefused) {
    struct Case {
        double value;
        std::optional<std::int64_t> expected;
    };
    // The upper bound is the delicate one: 2^63 is a double but does not fit, and the next double
    // below it is 1024 less. The lower bound -2^63 fits exactly.
    const Case cases[] = {
        {1e19, std::nullopt},
        {-1e19, std::nullopt},
        {9223372036854775808.0, std::nullopt},  // 2^63
        {1e300, std::nullopt},
        {-1e300, std::nullopt},
        {-9223372036854775808.0, INT64_MIN},
        {9223372036854774784.0, 9223372036854774784LL},  // the largest double below 2^63
        {-0.0, 0},
        {12.0, 12},
    };
    for (const Case& c : cases) {
        // The value is stored as a floating-point number, so 12.0 goes through the range check too
        // and not through the path for integers.
        const core::Json j = {{"v", c.value}};
        if (c.expected)
            EXPECT_EQ(core::json::required<std::int64_t>(j, "v"), *c.expected) << c.value;
        else
            EXPECT_THROW(core::json::required<std::int64_t>(j, "v"), core::JsonDecodeError) << c.value;
    }
}

// The times of a virtual clock are read from capture threads while the test
// moves it on the main thread.
TEST(Clock, VirtualClockTimesCanBeReadFromAnotherThread) {
    core::VirtualClock clock;
    const core::Date start = clock.now();
    // Both flags are shared between the threads, so they are atomic; gtest checks are made only on
    // the main thread.
    std::atomic<bool> done{false};
    std::atomic<bool> wentBack{false};
    std::thread reader([&] {
        std::int64_t last = 0;
        while (!done.load()) {
            const std::int64_t mono = clock.monotonicMs();
            // Within the reader the monotonic time may stand still but not fall, and the date may
            // not drop below the start.
            if (mono < last || clock.now() < start) wentBack = true;
            last = mono;
        }
    });
    for (int i = 0; i < 20000; ++i) clock.advance(1);
    // The reader loops until it sees this, so it has to be set before the join.
    done = true;
    reader.join();
    EXPECT_FALSE(wentBack.load());
    EXPECT_EQ(clock.monotonicMs(), 20000);
}

TEST(Paths, ARelativeXdgDataHomeIsIgnored) {
    const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    // qgetenv gives an empty value both for an unset variable and for an empty one, so the
    // difference is kept here for the end of the test.
    const bool hadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // A fixed home makes the fallback path known: a relative or empty XDG value has to give
    // /home/someone/.local/share.
    qputenv("HOME", "/home/someone");
    struct Case {
        const char* xdg;
        QString expected;
    };
    const Case cases[] = {
        {"/data/xdg", QStringLiteral("/data/xdg")},
        {"/data/xdg/", QStringLiteral("/data/xdg")},
        {"relative/data", QStringLiteral("/home/someone/.local/share")},
        {"./data", QStringLiteral("/home/someone/.local/share")},
        {"", QStringLiteral("/home/someone/.local/share")},
    };
    for (const Case& c : cases) {
        qputenv("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(core::paths::applicationSupportDirectory(), c.expected) << c.xdg;
    }
    // With neither variable usable, the temporary folder is the last resort.
    qputenv("HOME", "");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(core::paths::applicationSupportDirectory(), QDir::tempPath());
    qputenv("HOME", savedHome);
    // A variable that was not set has to be removed again; setting it to an empty value would not
    // be the same state.
    if (hadXdg)
        qputenv("XDG_DATA_HOME", savedXdg);
    else
        qunsetenv("XDG_DATA_HOME");
}

TEST(QtMessages, WarningsAndErrorsReachTheLog) {
    core::installQtMessageHandler();
    testsupport::LogLines log;
    qWarning("a warning %d", 1);
    qCritical() << "an error";
    qCWarning(testCategory) << "from a category";
    qDebug("debug stays out");
    qInfo("info stays out");
    // Passing null brings back Qt's own handler, so messages after this line no longer go to our
    // log.
    qInstallMessageHandler(nullptr);
    const auto lines = log.entries(core::Log::qt().tag());
    // Five messages were sent and three are expected, which is how the debug and info lines are
    // shown to stay out.
    ASSERT_EQ(lines.size(), 3u) << log.messages().join('\n').toStdString();
    EXPECT_EQ(lines[0].message, QStringLiteral("a warning 1"));
    // A Qt warning is logged as an ordinary line; the critical message below is the one that
    // counts as an error.
    EXPECT_EQ(lines[0].level, core::LogLevel::normal);
    EXPECT_EQ(lines[1].message, QStringLiteral("an error"));
    EXPECT_EQ(lines[1].level, core::LogLevel::error);
    EXPECT_EQ(lines[2].message, QStringLiteral("quillmere.test: from a category"));
    EXPECT_EQ(core::Log::qt().tag(), QStringLiteral("Qt"));
}

TEST(Clock, VirtualClockFiresTimersInDueOrder) {
    core::VirtualClock clock(Date(100));
    std::vector<int> fired;
    QObject owner;
    // The later timer is scheduled first, so the order of firing cannot simply be the order of
    // scheduling.
    clock.schedule(300, &owner, [&] { fired.push_back(3); });
    clock.schedule(100, &owner, [&] { fired.push_back(1); });
    auto cancelled = clock.schedule(200, &owner, [&] { fired.push_back(2); });
    clock.cancel(cancelled);
    // At 150 ms only the timer for 100 is due. The next step goes to 1150 ms and passes 300, and
    // the cancelled one at 200 stays silent.
    clock.advance(150);
    EXPECT_EQ(fired, std::vector<int>({1}));
    clock.advance(1000);
    EXPECT_EQ(fired, std::vector<int>({1, 3}));
    // 1150 ms after a start at 100 seconds is 101.15.
    EXPECT_DOUBLE_EQ(clock.now().seconds, 101.15);
    EXPECT_EQ(clock.monotonicMs(), 1150);
}

TEST(Clock, SystemClockTimerAndCancel) {
    QObject owner;
    bool fired = false, cancelledFired = false;
    core::Clock& clock = core::Clock::system();
    clock.schedule(10, &owner, [&] { fired = true; });
    auto id = clock.schedule(10, &owner, [&] { cancelledFired = true; });
    clock.cancel(id);
    EXPECT_TRUE(testsupport::waitUntil([&] { return fired; }));
    // The condition is never true, so this just keeps waiting for 50 ms and gives a timer that was
    // not really cancelled the time to fire.
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(cancelledFired);
}

TEST(Clock, SystemClockCancelStopsATimerThatIsAlreadyDue) {
    QObject owner;
    core::Clock& clock = core::Clock::system();
    bool zeroFired = false;
    // The timer is cancelled before the event loop gets a turn, so even a delay of zero must not
    // fire it.
    clock.cancel(clock.schedule(0, &owner, [&] { zeroFired = true; }));

    // Two timers fall due in the same pass of the event loop; the first
    // cancels the second, whose timeout is already on its way.
    bool firstFired = false, secondFired = false;
    // Declared ahead of the first callback, which captures it by reference and reads the id only
    // when it runs, after the second timer has been scheduled.
    core::Clock::TimerId second = 0;
    clock.schedule(5, &owner, [&] {
        firstFired = true;
        clock.cancel(second);
    });
    second = clock.schedule(5, &owner, [&] { secondFired = true; });
    QCoreApplication::sendPostedEvents();  // starts both
    // Sleeping handles no events, so both 5 ms timers are overdue when the event loop next runs
    // and come up together.
    QThread::msleep(30);
    EXPECT_TRUE(testsupport::waitUntil([&] { return firstFired; }));
    testsupport::waitUntil([] { return false; }, 50);
    EXPECT_FALSE(secondFired);
    EXPECT_FALSE(zeroFired);
}

TEST(Clock, SystemClockFreesATimerWhoseContextGoesAsItsThreadEnds) {
    // What a socket's worker does: a timer for an object on a thread of its
    // own, the object deleted later and the thread ended before the timer is due.
    QThread thread;
    thread.start();
    // The object has no parent, because Qt does not move an object with a parent to another
    // thread.
    auto* owner = new QObject;
    owner->moveToThread(&thread);
    // The callback takes a copy of this pointer, so the use count tells whether the callback still
    // exists somewhere.
    auto held = std::make_shared<int>(0);
    // The call runs on the owner's thread and blocks until it is done, so the timer has been
    // requested there before the next step.
    QMetaObject::invokeMethod(
        owner, [owner, held] { core::Clock::system().schedule(60000, owner, [held] {}); },
        Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(
        owner, [owner] { owner->deleteLater(); }, Qt::BlockingQueuedConnection);
    thread.quit();
    // The thread has to be finished before the count is read. The timer is due after 60 seconds
    // and the wait ends after 10 at the latest, so the callback cannot have gone by firing.
    ASSERT_TRUE(thread.wait(10000));
    EXPECT_EQ(held.use_count(), 1);  // the callback went with its timer
}

TEST(AtomicFile, CreatesPrivateFolderAndFile) {
    testsupport::TempDir dir;
    QString path = dir.file(QStringLiteral("a/b/file.json"));
    ASSERT_TRUE(core::writeFileAtomically(path, "one"));
    // The second write goes over an existing file and has to replace its content, not add to it.
    ASSERT_TRUE(core::writeFileAtomically(path, "two"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("two"));
    // Keeps only the permission bits, without the file type that st_mode also holds.
    auto mode = [](const QString& p) {
        struct stat st {};
        ::stat(p.toLocal8Bit().constData(), &st);
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(path), 0600u);
    // Both folders were missing and were made by the write, so each level has to be closed to
    // other users, not just the last.
    EXPECT_EQ(mode(dir.file(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(mode(dir.file(QStringLiteral("a/b"))), 0700u);
    // A folder where the file should be makes the write fail.
    QDir().mkpath(dir.file(QStringLiteral("blocked")));
    EXPECT_FALSE(core::writeFileAtomically(dir.file(QStringLiteral("blocked")), "x"));
}

TEST(AtomicFile, AShortWriteFailsAndKeepsTheOldFile) {
    testsupport::TempDir dir;
    const QString path = dir.file(QStringLiteral("kept.json"));
    ASSERT_TRUE(core::writeFileAtomically(path, "old"));
    // A file-size limit makes the disk take only part of the data, as a full disk would.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of this signal ends the process. It has to be ignored before the limit is
    // lowered, so that the write reports an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit changes, so it can be raised again without special rights. 16 bytes are
    // less than the 100 written below.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit is back, so that output of the test
    // itself is not cut off by it.
    const bool written = core::writeFileAtomically(path, QByteArray(100, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old content is intact, so the failed write did not touch the file in place.
    EXPECT_EQ(f.readAll(), QByteArray("old"));
}

TEST(LogStore, RingKeepsNewest2000AndIdsSurviveClear) {
    // A store of its own starts counting at 0, whatever the shared one has logged before.
    core::LogStore store(2000);
    for (int i = 0; i < 2500; ++i)
        store.append(QStringLiteral("Store"), QString::number(i), core::LogLevel::normal, Date(i));
    auto entries = store.entries();
    ASSERT_EQ(entries.size(), 2000u);
    // 2500 entries went in, so the oldest 500, ids 0 to 499, were pushed out.
    EXPECT_EQ(entries.front().id, 500u);
    EXPECT_EQ(entries.back().id, 2499u);
    store.clear();
    EXPECT_TRUE(store.entries().empty());
    store.append(QStringLiteral("Store"), QStringLiteral("after"), core::LogLevel::normal, Date(0));
    // The numbering goes on after a clear, so an id is not used twice for different lines.
    EXPECT_EQ(store.entries().front().id, 2500u);
}

TEST(Log, LevelsAreasAndLiteralPercent) {
    const auto before = core::LogStore::shared().entries().size();
    // The percent signs must come through as they are: a message is text and not a format string.
    core::Log::loginItem().emit(QStringLiteral("100% %s %@"), core::Log::Type::fault);
    core::Log::stt().emit(QStringLiteral("info"), core::Log::Type::info);
    core::Log::dump().debug(QStringLiteral("dbg"));
    auto entries = core::LogStore::shared().entries();
    ASSERT_GE(entries.size(), before + 2);
    // Returns a copy of the first entry with this text, or nothing; the shared store may also hold
    // lines of other tests.
    auto find = [&](const QString& msg) {
        for (const auto& e : entries)
            if (e.message == msg) return std::optional(e);
        return std::optional<core::LogStore::Entry>();
    };
    auto fault = find(QStringLiteral("100% %s %@"));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->area, QStringLiteral("LoginItemManager"));
    // The store has no level for a fault, which is kept as an error, and info becomes an ordinary
    // line.
    EXPECT_EQ(fault->level, core::LogLevel::error);
    EXPECT_EQ(find(QStringLiteral("info"))->level, core::LogLevel::normal);
    auto dbg = find(QStringLiteral("dbg"));
#if QUILLMERE_DISTRIBUTION
    // Distribution builds do not keep debug lines, so there the entry has to be missing.
    EXPECT_FALSE(dbg);
#else
    ASSERT_TRUE(dbg);
    EXPECT_EQ(dbg->level, core::LogLevel::debug);
    EXPECT_EQ(dbg->area, QStringLiteral("dump"));
#endif
    // The line also reached our own log file.
    QFile file(core::Log::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("100% %s %@"));
}
