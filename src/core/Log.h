#pragma once
// The logging facade: one area per component. Every line goes to the in-memory
// ring (LogStore::shared), to stderr, to the systemd journal and to our own
// capped log file, which the history reader reads back in a later run.
#include "core/Date.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <vector>

namespace core {

// Severity kept in the ring. No text form.
enum class LogLevel { debug, normal, error };

class LogStore {
public:
    struct Entry {
        std::uint64_t id = 0;
        Date date;
        QString area;
        QString message;
        LogLevel level = LogLevel::normal;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Ids of entries read back from earlier runs start here.
    static constexpr std::uint64_t kHistoryFirstId = 9223372036854775807ULL;
    static constexpr std::size_t kSharedCapacity = 2000;

    explicit LogStore(std::size_t capacity);
    static LogStore& shared();

    Date started() const { return started_; }
    std::size_t capacity() const { return capacity_; }

    void append(const QString& area, const QString& message, LogLevel level, Date date);
    void clear();
    std::vector<Entry> entries() const;  // a copy, oldest first

private:
    Date started_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Entry> buffer_;
    std::size_t head_ = 0;  // index of the oldest entry once the ring is full
    std::uint64_t nextId_ = 0;
};

class Log {
public:
    // The unified-log types callers pass; `standard` is the default type.
    enum class Type { debug, info, standard, error, fault };

    class Area {
    public:
        explicit Area(QString tag) : tag_(std::move(tag)) {}
        const QString& tag() const { return tag_; }
        void emit(const QString& message, Type type = Type::standard) const;
        void debug(const QString& message) const { emit(message, Type::debug); }
        void error(const QString& message) const { emit(message, Type::error); }

    private:
        QString tag_;
    };

    static const Area& agents();
    static const Area& app();  // the process entry: launch, hand-over, quit
    static const Area& artwork();
    static const Area& auth();
    static const Area& brand();
    static const Area& calendar();
    static const Area& crash();
    static const Area& capture();
    static const Area& chat();
    static const Area& detect();
    static const Area& diarize();
    static const Area& editor();  // the note editor: typing, links, undo
    static const Area& dump();
    static const Area& keychain();
    static const Area& loginItem();
    static const Area& mirror();
    static const Area& notify();
    static const Area& people();
    static const Area& qt();  // Qt's own warnings and errors
    static const Area& stt();
    static const Area& warmup();
    static const Area& summary();
    static const Area& store();
    static const Area& sync();
    static const Area& themAudio();
    static const Area& voice();

    static constexpr const char* kSubsystem = "ai.quillmere.mac";

    // Our own capped log file. Defaults to "<product folder>/quillmere.log";
    // an empty path turns the file off. The process name goes into each line.
    static void setFilePath(const QString& path);
    static QString filePath();
    static constexpr qint64 kFileCap = 4 * 1024 * 1024;  // then rotated once to ".1"
    static void setStderrEnabled(bool enabled);
};

QString logLevelName(LogLevel level);  // "debug", "normal", "error" as written to the log file

}  // namespace core
