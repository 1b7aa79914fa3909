/*
 * Sends log messages to a ring of recent entries in memory, to standard error if enabled, to the
 * systemd journal if its socket exists, and to a file with one JSON object per line. Area::emit
 * does all this on the calling thread: it maps the type to a level, takes one time stamp for the
 * ring and the file, and serves the sinks in turn. The ring and the file have separate mutexes, so
 * messages logged at once by several threads may stand in a different order in each.
 */
#include "core/Log.h"

#include "core/BuildChannel.h"
#include "core/Json.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <syslog.h>
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace core {

// ---- LogStore ------------------------------------------------------------

LogStore::LogStore(std::size_t capacity) : started_(Date::now()), capacity_(capacity) { buffer_.reserve(capacity); }

LogStore& LogStore::shared() {
    static LogStore store(kSharedCapacity);
    return store;
}

void LogStore::append(const QString& area, const QString& message, LogLevel level, Date date) {
    std::lock_guard lock(mutex_);
    // Ids are given out under the lock, so they rise in the order of insertion, and clear() does
    // not restart them. With a capacity of 0 an id is still used up but nothing is stored.
    Entry e{nextId_++, date, area, message, level};
    if (buffer_.size() < capacity_) {
        buffer_.push_back(std::move(e));
    } else if (capacity_ > 0) {
        // In a full buffer head_ marks the oldest entry, which is replaced, and the next oldest
        // becomes the head.
        buffer_[head_] = std::move(e);
        head_ = (head_ + 1) % capacity_;
    }
}

void LogStore::clear() {
    std::lock_guard lock(mutex_);
    buffer_.clear();
    // The buffer fills by push_back again, and entries() then needs head_ at 0 to start from the
    // oldest.
    head_ = 0;
}

std::vector<LogStore::Entry> LogStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    out.reserve(buffer_.size());
    // Oldest first: with capacity 3 and entries 1 to 4 appended, the buffer holds 4, 2, 3 with
    // head_ at 1, and this yields 2, 3, 4. An empty buffer never reaches the modulo.
    for (std::size_t i = 0; i < buffer_.size(); ++i) out.push_back(buffer_[(head_ + i) % buffer_.size()]);
    return out;
}

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::error: return QStringLiteral("error");
    case LogLevel::normal: break;
    }
    return QStringLiteral("normal");
}

// ---- sinks ---------------------------------------------------------------

namespace {

// Only the exact value 0 turns this off; an unset variable reads as a null string, which differs
// from it. Atomic because emit() reads it without a lock.
std::atomic<bool> stderrEnabled{qEnvironmentVariable("QUILLMERE_LOG_STDERR") != QLatin1String("0")};

struct FileSink {
    std::mutex mutex;
    bool resolved = false;
    QString path;
    QFile file;

    void write(const QByteArray& line) {
        std::lock_guard lock(mutex);
        // The default path is worked out at the first write, so a setFilePath() call made earlier
        // takes its place.
        if (!resolved) {
            resolved = true;
            path = paths::productDirectory() + QStringLiteral("/quillmere.log");
        }
        // An empty path turns the file sink off.
        if (path.isEmpty()) return;
        if (!file.isOpen()) {
            file.setFileName(path);
            // A failed open drops this line only; the file stays closed, so the next write tries
            // again.
            if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        // The new line is counted in, so rotation comes before the cap would be passed. One older
        // file is kept: it is removed first because QFile::rename does not replace an existing
        // file. The fresh file needs its permissions set anew.
        if (file.size() + line.size() > Log::kFileCap) {
            file.close();
            QFile::remove(path + QStringLiteral(".1"));
            QFile::rename(path, path + QStringLiteral(".1"));
            file.setFileName(path);
            if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        file.write(line);
        // Hands the line to the system at once, so it is not lost in the QFile buffer if the
        // process dies.
        file.flush();
    }
};

FileSink& fileSink() {
    static FileSink sink;
    return sink;
}

QString processName() {
    // Read once and kept, so a later change of the process name does not show. The kernel ends the
    // name with a line break, hence the trimming.
    static const QString name = [] {
        QFile f(QStringLiteral("/proc/self/comm"));
        if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll()).trimmed();
        return QStringLiteral("quillmere");
    }();
    return name;
}

int syslogPriority(Log::Type t) {
    switch (t) {
    case Log::Type::debug: return LOG_DEBUG;
    case Log::Type::info: return LOG_INFO;
    case Log::Type::standard: return LOG_NOTICE;
    case Log::Type::error: return LOG_ERR;
    case Log::Type::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
}

bool journalPresent() {
    // Checked once per process; a journal that starts later is not noticed.
    static const bool present = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return present;
}

}  // namespace

void Log::setFilePath(const QString& path) {
    FileSink& sink = fileSink();
    std::lock_guard lock(sink.mutex);
    // Closing makes the next write open the new path, and marking it resolved keeps that write
    // from putting the default back.
    sink.file.close();
    sink.resolved = true;
    sink.path = path;
}

QString Log::filePath() {
    FileSink& sink = fileSink();
    std::lock_guard lock(sink.mutex);
    // Leaves resolved unset, so asking for the path does not settle it.
    if (!sink.resolved) return paths::productDirectory() + QStringLiteral("/quillmere.log");
    return sink.path;
}

void Log::setStderrEnabled(bool enabled) { stderrEnabled = enabled; }

// ---- emit ----------------------------------------------------------------

void Log::Area::emit(const QString& message, Type type) const {
    // Dropped ahead of all sinks, so in this channel debug messages do not reach the LogStore
    // either.
    if (type == Type::debug && currentBuildChannel() == BuildChannel::distribution) return;
    // Five types fold into three levels: info and standard become normal, fault counts as error.
    // The journal keeps the finer split through syslogPriority().
    LogLevel level = (type == Type::error || type == Type::fault) ? LogLevel::error
                     : type == Type::debug                        ? LogLevel::debug
                                                                  : LogLevel::normal;
    const Date now = Date::now();
    LogStore::shared().append(tag_, message, level, now);

    const QByteArray msg = message.toUtf8();
    const QByteArray tag = tag_.toUtf8();
    if (stderrEnabled) std::fprintf(stderr, "[%s] %s\n", tag.constData(), msg.constData());
    // The arguments are read as formats with their values up to the closing nullptr, which must
    // stay last.
    if (journalPresent())
        sd_journal_send("MESSAGE=%s", msg.constData(), "PRIORITY=%d", syslogPriority(type), "QUILLMERE_SUBSYSTEM=%s",
                        kSubsystem, "QUILLMERE_CATEGORY=%s", tag.constData(), nullptr);

    Json line = {{"date", now.iso8601(true).toStdString()},
                 {"time", now.seconds},
                 {"subsystem", kSubsystem},
                 {"area", tag.toStdString()},
                 {"level", logLevelName(level).toStdString()},
                 {"process", processName().toStdString()},
                 {"pid", int(::getpid())},
                 {"message", msg.toStdString()}};
    // JSON escapes line breaks inside the message, so the one added here is the only one and each
    // record stays on one line.
    fileSink().write(QByteArray::fromStdString(json::dumpCompact(line)) + '\n');
}

// Each accessor builds its area on first use and returns the same object from then on. The tag
// must be a string literal, as QStringLiteral requires.
#define QUILLMERE_LOG_AREA(accessor, tag)                                                                              \
    const Log::Area& Log::accessor() {                                                                                 \
        static const Area area{QStringLiteral(tag)};                                                                   \
        return area;                                                                                                   \
    }

QUILLMERE_LOG_AREA(agents, "Agents")
QUILLMERE_LOG_AREA(app, "App")
QUILLMERE_LOG_AREA(artwork, "Artwork")
QUILLMERE_LOG_AREA(auth, "Auth")
QUILLMERE_LOG_AREA(brand, "Brand")
QUILLMERE_LOG_AREA(calendar, "Calendar")
QUILLMERE_LOG_AREA(crash, "Crash")
QUILLMERE_LOG_AREA(capture, "Capture")
QUILLMERE_LOG_AREA(chat, "Chat")
QUILLMERE_LOG_AREA(detect, "Detect")
QUILLMERE_LOG_AREA(diarize, "Diarize")
QUILLMERE_LOG_AREA(editor, "Editor")
QUILLMERE_LOG_AREA(dump, "dump")
QUILLMERE_LOG_AREA(keychain, "Keychain")
QUILLMERE_LOG_AREA(loginItem, "LoginItemManager")
QUILLMERE_LOG_AREA(mirror, "Mirror")
QUILLMERE_LOG_AREA(notify, "Notify")
QUILLMERE_LOG_AREA(people, "People")
QUILLMERE_LOG_AREA(qt, "Qt")
QUILLMERE_LOG_AREA(stt, "STT")
QUILLMERE_LOG_AREA(warmup, "Warmup")
QUILLMERE_LOG_AREA(summary, "Summary")
QUILLMERE_LOG_AREA(store, "Store")
QUILLMERE_LOG_AREA(sync, "Sync")
QUILLMERE_LOG_AREA(themAudio, "ThemAudio")
QUILLMERE_LOG_AREA(voice, "Voice")

}  // namespace core
