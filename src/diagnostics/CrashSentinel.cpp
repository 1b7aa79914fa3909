/*
 * Detects that the previous run did not shut down cleanly and gathers what a crash report says
 * about it. A marker file exists while the program runs: check() writes it at launch and
 * noteCleanExit() removes it, so a marker found at launch means the last run was cut short. The
 * marker's modification time is that run's start, and latestReport() uses it to pick the newest
 * later report, which the parsers turn into an Ending. check() also remembers that time in
 * lastArmedAt, so recheckForLateReport() must come after it.
 */
#include "diagnostics/CrashSentinel.h"

#include "core/AtomicFile.h"
#include "core/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace diagnostics {

namespace {

using core::Json;

// The start of the previous run, as found by check(); read by the late recheck.
// Main thread only.
std::optional<core::Date> lastArmedAt;

// A report is one header line followed by a JSON document. The header is skipped unread, and a
// text without a line feed, with a broken body or with a body that is not an object yields
// nothing.
std::optional<Json> jsonBody(const QString& report) {
    const qsizetype lineFeed = report.indexOf(QLatin1Char('\n'));
    if (lineFeed < 0) return std::nullopt;
    const QByteArray body = report.mid(lineFeed + 1).toUtf8();
    Json json = core::json::parseOrDiscarded(std::string_view(body.constData(), std::size_t(body.size())));
    if (!json.is_object()) return std::nullopt;
    return json;
}

// A member of the listed JSON type, or nothing (a value of another type counts as missing).
const Json* member(const Json& object, const char* key, Json::value_t type) {
    // Lets callers pass array elements and nested values unchecked. The returned pointer points
    // into the object, which must outlive it.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    // The parser stores non-negative integers as unsigned, a separate type, so comparing types
    // alone would reject an index such as 5.
    if (type == Json::value_t::number_integer ? !it->is_number_integer() : it->type() != type) return nullptr;
    return &*it;
}

std::optional<QString> stringMember(const Json& object, const char* key) {
    const Json* v = member(object, key, Json::value_t::string);
    if (!v) return std::nullopt;
    return core::toQString(v->get_ref<const std::string&>());
}

const Json* integerMember(const Json& object, const char* key) {
    return member(object, key, Json::value_t::number_integer);
}

QString integerText(const Json& v) {
    // Unsigned values keep their own path because one above the signed 64-bit maximum would
    // otherwise print as negative.
    return v.is_number_unsigned() ? QString::number(v.get<std::uint64_t>()) : QString::number(v.get<std::int64_t>());
}

// Builds one line of the trace, preferring symbol over image offset. Position 0 with image "app",
// symbol "main" and location 12 gives "  #0  app  main + 12"; without a symbol, offset 4096 gives
// "+4096".
QString frameLine(int position, const Json& frame, const Json* usedImages) {
    QString image = QStringLiteral("?");
    if (const Json* index = integerMember(frame, "imageIndex")) {
        // Signed and unsigned values are tested apart so that a negative index is refused before
        // any conversion. With three images, both 3 and -1 leave the image as "?".
        const bool inRange = index->is_number_unsigned()
                                 ? usedImages && index->get<std::uint64_t>() < usedImages->size()
                                 : usedImages && index->get<std::int64_t>() >= 0 &&
                                       std::uint64_t(index->get<std::int64_t>()) < usedImages->size();
        if (inRange) {
            const Json& used = (*usedImages)[index->get<std::size_t>()];
            if (std::optional<QString> name = stringMember(used, "name")) image = *name;
        }
    }
    QString symbol;
    if (std::optional<QString> name = stringMember(frame, "symbol")) {
        symbol = *name;
        if (const Json* location = integerMember(frame, "symbolLocation"))
            symbol += QStringLiteral(" + ") + integerText(*location);
    } else if (const Json* offset = integerMember(frame, "imageOffset")) {
        symbol = QStringLiteral("+") + integerText(*offset);
    } else {
        symbol = QStringLiteral("<no symbol>");
    }
    // Only the number goes through the format string, so a percent sign in a name is harmless. The
    // two-digit field keeps frames 0 to 99 aligned.
    return QString::asprintf("  #%-2d ", position) + image + QStringLiteral("  ") + symbol;
}

// Read from /proc once per process; where the link cannot be read the name is empty, which
// externalTerminator() skips.
QString executableName() {
    static const QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    return name;
}

}  // namespace

QString CrashSentinel::markerPath(const QString& productDirectory) {
    return productDirectory + QLatin1Char('/') + QLatin1String(kMarkerName);
}

// Keeps the fraction of a second, so a report written in the same second as the marker can still
// be ordered against it.
std::optional<core::Date> CrashSentinel::modificationDate(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return core::Date::fromUnix(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

// Call once per launch: a second call would find the marker this run has just written and report
// this run as ended. An empty result means no marker was found.
std::optional<CrashSentinel::Ending> CrashSentinel::check(const QString& productDirectory,
                                                          const QString& reportsDirectory, core::Date /*now*/) {
    const QString marker = markerPath(productDirectory);
    // Must be read before the marker is opened below, which gives it this launch's date.
    const std::optional<core::Date> previousStart = modificationDate(marker);
    std::optional<Ending> result;
    // A marker without a matching report still yields an Ending, just an empty one, so a kill or
    // power loss is not mistaken for a clean exit.
    if (previousStart) result = latestReport(reportsDirectory, *previousStart).value_or(Ending{});

    // Re-arm for this run; a marker that cannot be written simply is not armed.
    core::ensurePrivateDirectory(productDirectory);
    const int fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::futimens(fd, nullptr);  // its date is this launch even when the file was already empty
        ::close(fd);
    }

    // Kept in memory because the marker on disk no longer holds the previous start.
    lastArmedAt = previousStart;
    return result;
}

// Picks the newest matching report strictly later than the given time. With a start at 1000 and
// reports at 990, 1005 and 1020, the one at 1020 wins and the one at 990 belongs to an earlier
// run.
std::optional<CrashSentinel::Ending> CrashSentinel::latestReport(const QString& directory, core::Date after) {
    QDir dir(directory);
    if (!dir.exists()) return std::nullopt;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    std::optional<QString> newest;
    core::Date newestDate;
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String(kReportPrefix)) || !name.endsWith(QLatin1String(kReportSuffix))) continue;
        const std::optional<core::Date> date = modificationDate(dir.filePath(name));
        // A file that vanished since the listing, or cannot be examined, has no date and is passed
        // over.
        if (!date || !(*date > after)) continue;
        if (!newest || *date > newestDate) {
            newest = name;
            newestDate = *date;
        }
    }
    if (!newest) return std::nullopt;

    QString text;
    QFile file(dir.filePath(*newest));
    // If the file cannot be opened the text stays empty and the parsers find nothing, but the
    // Ending still carries the report's name.
    if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
    Ending ending;
    ending.exception = exception(text);
    ending.reportName = *newest;
    ending.frames = stackTrace(text);
    ending.terminatedBy = externalTerminator(text);
    return ending;
}

// Joins type and signal as "type (signal)", or gives whichever one is present.
std::optional<QString> CrashSentinel::exception(const QString& report) {
    const std::optional<Json> body = jsonBody(report);
    if (!body) return std::nullopt;
    const Json* object = member(*body, "exception", Json::value_t::object);
    if (!object) return std::nullopt;
    const std::optional<QString> type = stringMember(*object, "type");
    const std::optional<QString> signal = stringMember(*object, "signal");
    if (type && signal) return *type + QStringLiteral(" (") + *signal + QLatin1Char(')');
    if (type) return type;
    return signal;
}

QStringList CrashSentinel::stackTrace(const QString& report) {
    const std::optional<Json> body = jsonBody(report);
    if (!body) return {};
    const Json* threads = member(*body, "threads", Json::value_t::array);
    if (!threads || threads->empty()) return {};
    // The thread marked as triggered is the one that crashed; the first thread stands in when none
    // is marked.
    const Json* chosen = &threads->front();
    for (const Json& thread : *threads) {
        const Json* triggered = member(thread, "triggered", Json::value_t::boolean);
        if (triggered && triggered->get<bool>()) {
            chosen = &thread;
            break;
        }
    }
    const Json* frames = member(*chosen, "frames", Json::value_t::array);
    const Json* usedImages = member(*body, "usedImages", Json::value_t::array);
    QStringList lines;
    if (!frames) return lines;
    // Cuts long traces, such as those of runaway recursion, to the first kMaxFrames frames,
    // counted from the top of the list.
    for (std::size_t i = 0; i < frames->size() && i < std::size_t(kMaxFrames); ++i)
        lines << frameLine(int(i), (*frames)[i], usedImages);
    return lines;
}

// Names the process that ended the run, but only when it was a different one. An abort that the
// report attributes to the program itself yields nothing.
std::optional<QString> CrashSentinel::externalTerminator(const QString& report) {
    const std::optional<Json> body = jsonBody(report);
    if (!body) return std::nullopt;
    const Json* termination = member(*body, "termination", Json::value_t::object);
    if (!termination) return std::nullopt;
    const std::optional<QString> byProc = stringMember(*termination, "byProc");
    if (!byProc || byProc->isEmpty()) return std::nullopt;
    // The program may appear under the name in the report, its executable's name or the product
    // name; a match must be exact, including case.
    QStringList ownNames;
    if (std::optional<QString> procName = stringMember(*body, "procName")) ownNames << *procName;
    ownNames << executableName() << QStringLiteral("Quillmere");
    for (const QString& name : ownNames)
        if (!name.isEmpty() && name == *byProc) return std::nullopt;
    return byProc;
}

QString CrashSentinel::describe(const Ending& ending) {
    QString text = QStringLiteral("previous run ended unexpectedly (no clean shutdown)");
    if (ending.exception) text += QStringLiteral(" — ") + *ending.exception;
    if (ending.reportName) text += QStringLiteral(" — report: ") + *ending.reportName;
    return text;
}

// Puts the description first and one frame per line below it; without frames there is no trailing
// line break.
QString CrashSentinel::logText(const Ending& ending) {
    QStringList lines{describe(ending)};
    lines += ending.frames;
    return lines.join(QLatin1Char('\n'));
}

// Covers a report that appeared only after check() had looked. It gives a result only if the
// earlier Ending had no details and the new one does, so a caller will not log the same details
// twice.
std::optional<CrashSentinel::Ending> CrashSentinel::recheckForLateReport(const QString& reportsDirectory,
                                                                         const Ending& previous) {
    if (previous.hasDetails()) return std::nullopt;
    if (!lastArmedAt) return std::nullopt;
    std::optional<Ending> late = latestReport(reportsDirectory, *lastArmedAt);
    if (late && late->hasDetails()) return late;
    return std::nullopt;
}

// Belongs at the end of an orderly shutdown: a crash after this call leaves no marker, and the
// next check() would take the run for a clean one.
void CrashSentinel::noteCleanExit(const QString& productDirectory) { QFile::remove(markerPath(productDirectory)); }

}  // namespace diagnostics
