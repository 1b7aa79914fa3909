/*
 * Reads back what earlier runs logged and turns it into ring entries. Each readable file is cut
 * into lines; a line is parsed as JSON and tested for subsystem, process name and time, and those
 * that pass are collected, sorted by date and only then numbered. A line that fails a test is
 * dropped without an error. The background variant runs a reader on the global thread pool and
 * passes its result through a promise to a watcher owned by the caller's context object.
 */
#include "diagnostics/LogHistory.h"

#include "core/Json.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <optional>

namespace diagnostics {

namespace {

using Entry = LogHistory::Entry;

// A "fault" counts as an error; a text not listed here reads as normal, so an unfamiliar level
// never costs the line.
core::LogLevel levelFromText(const std::string& level) {
    if (level == "debug") return core::LogLevel::debug;
    if (level == "error" || level == "fault") return core::LogLevel::error;
    return core::LogLevel::normal;
}

// The pointer looks into `line`, so it is valid only while that object lives unchanged. A missing
// key and a value that is not a string both give null.
const std::string* stringField(const core::Json& line, const char* key) {
    auto it = line.find(key);
    if (it == line.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// A numeric "time" wins; the ISO text in "date" is read only when "time" is missing or not a
// number.
std::optional<core::Date> lineDate(const core::Json& line) {
    auto it = line.find("time");
    if (it != line.end() && it->is_number()) return core::Date(it->get<double>());
    if (const std::string* iso = stringField(line, "date")) return core::Date::parseIso8601(core::toQString(*iso));
    return std::nullopt;
}

// One line of the log file as an entry (id not yet set), when it belongs to
// `processName` under our subsystem and falls inside [from, before).
std::optional<Entry> parseLine(std::string_view text, const std::string& processName, core::Date from,
                               core::Date before) {
    core::Json line = core::json::parseOrDiscarded(text);
    if (!line.is_object()) return std::nullopt;
    const std::string* subsystem = stringField(line, "subsystem");
    if (!subsystem || *subsystem != core::Log::kSubsystem) return std::nullopt;
    const std::string* process = stringField(line, "process");
    if (!process || *process != processName) return std::nullopt;
    std::optional<core::Date> date = lineDate(line);
    // The window is half-open: a line stamped exactly `from` is kept, one stamped exactly `before`
    // belongs to the current run and is dropped.
    if (!date || *date < from || !(*date < before)) return std::nullopt;
    const std::string* area = stringField(line, "area");
    const std::string* message = stringField(line, "message");
    if (!area || !message) return std::nullopt;
    const std::string* level = stringField(line, "level");
    return Entry{0, *date, core::toQString(*area), core::toQString(*message),
                 level ? levelFromText(*level) : core::LogLevel::normal};
}

}  // namespace

LogHistory::Source LogHistory::Source::thisProgram() {
    Source source;
    const QString path = core::Log::filePath();
    // The rotated file comes first because it holds the older lines, and the stable sort keeps
    // this order among equal dates.
    if (!path.isEmpty()) source.files = {path + QStringLiteral(".1"), path};
    source.processName = thisProcessName();
    return source;
}

QString LogHistory::thisProcessName() {
    // The same source the log facade stamps into every line.
    static const QString name = [] {
        QFile f(QStringLiteral("/proc/self/comm"));
        if (f.open(QIODevice::ReadOnly)) return QString::fromUtf8(f.readAll()).trimmed();
        return QStringLiteral("quillmere");
    }();
    return name;
}

std::vector<Entry> LogHistory::entriesBeforeThisProcess(core::Date now, core::Date processStart) {
    return entriesBefore(Source::thisProgram(), now, processStart);
}

std::vector<Entry> LogHistory::entriesBefore(const Source& source, core::Date now, core::Date processStart) {
    const core::Date from = now.addingSeconds(-kWindowSeconds);
    const std::string processName = source.processName.toStdString();
    std::vector<Entry> out;
    for (const QString& path : source.files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray data = file.readAll();
        std::string_view rest(data.constData(), std::size_t(data.size()));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            // A last line without a newline makes find return npos: substr then takes all that
            // remains, and `rest` becomes empty, which ends the loop.
            const std::string_view text = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (text.empty()) continue;
            if (std::optional<Entry> e = parseLine(text, processName, from, processStart)) out.push_back(std::move(*e));
        }
    }
    // The files are written in order, but a clock step could leave a line out of
    // place; the result is oldest first either way.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });
    // Numbering waits until after the sort so that ids rise with the dates.
    std::uint64_t id = core::LogStore::kHistoryFirstId;
    for (Entry& e : out) e.id = id++;
    return out;
}

void LogHistory::loadInBackground(Reader reader, core::Date now, core::Date processStart, QObject* context,
                                  std::function<void(std::vector<Entry>)> done) {
    // The watcher lives on the caller's thread as a child of `context`, so the
    // result is delivered there and simply dropped when `context` is gone.
    auto promise = std::make_shared<QPromise<std::vector<Entry>>>();
    auto* watcher = new QFutureWatcher<std::vector<Entry>>(context);
    // Connected before setFuture, so a reader that finishes quickly cannot slip past the handler.
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QFuture<std::vector<Entry>> future = watcher->future();
        done(future.resultCount() > 0 ? future.result() : std::vector<Entry>{});
    });
    watcher->setFuture(promise->future());
    promise->start();
    // The shared pointer keeps the promise alive on the worker after this function has returned;
    // finish() is what sets off the watcher.
    QThreadPool::globalInstance()->start([reader = std::move(reader), now, processStart, promise] {
        promise->addResult(reader ? reader(now, processStart) : std::vector<Entry>{});
        promise->finish();
    });
}

}  // namespace diagnostics
