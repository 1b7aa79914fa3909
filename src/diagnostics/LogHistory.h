#pragma once
// Log lines that earlier runs of the program wrote in the last six hours, read
// back from our own log file (and its rotated predecessor) as ring entries.
#include "core/Date.h"
#include "core/Log.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace diagnostics {

class LogHistory {
public:
    using Entry = core::LogStore::Entry;
    static constexpr double kWindowSeconds = 21600;  // six hours

    // Where to read and whose lines count as "ours".
    struct Source {
        QStringList files;    // oldest file first
        QString processName;  // only lines of this process name are kept
        // Our log file and its rotated copy, and the name this process logs under.
        static Source thisProgram();
    };

    // Lines logged in [now - 6 h, processStart) by processes of this program's
    // name, oldest first, with ids counting up from LogStore::kHistoryFirstId.
    // Never fails: unreadable files or lines are left out. Reads files, so it
    // can take a moment; callers on the main thread use loadInBackground.
    static std::vector<Entry> entriesBeforeThisProcess(core::Date now, core::Date processStart);
    static std::vector<Entry> entriesBefore(const Source& source, core::Date now, core::Date processStart);

    // Runs `reader` on a worker thread and hands its result to `done` on the
    // thread of `context`; nothing is delivered once `context` is gone.
    using Reader = std::function<std::vector<Entry>(core::Date now, core::Date processStart)>;
    static void loadInBackground(Reader reader, core::Date now, core::Date processStart, QObject* context,
                                 std::function<void(std::vector<Entry>)> done);

    // The name this process writes into each log line ("process").
    static QString thisProcessName();
};

}  // namespace diagnostics
