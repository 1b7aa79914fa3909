/*
 * Keeps one session as sorted, indented JSON in a single file: record serialises it and replaces
 * the file, load parses it back, and clear deletes it. A failure to serialise, read or parse comes
 * back as false or nothing, not as an exception. JournalThrottle touches no file; from the segment
 * count alone it says whether a write is due, and remembers the last count it approved.
 */
#include "sessions/ActiveSessionJournal.h"

#include "core/AtomicFile.h"
#include "sessions/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace sessions {

ActiveSessionJournal::ActiveSessionJournal(const QString& baseDirectory)
    : directory_(SessionStore::applicationFolder(baseDirectory)),
      fileURL_(QDir(directory_).filePath(QString::fromLatin1(kFileName))) {}

ActiveSessionJournal::ActiveSessionJournal(QString directory, QString fileURL)
    : directory_(std::move(directory)),
      fileURL_(std::move(fileURL)) {}

ActiveSessionJournal ActiveSessionJournal::atPath(const QString& filePath) {
    return ActiveSessionJournal(QFileInfo(filePath).absolutePath(), filePath);
}

bool ActiveSessionJournal::record(const Session& session) const {
    std::string text;
    try {
        text = session.toJsonText(core::json::Layout::prettySorted);
    } catch (const std::exception&) {
        return false;
    }
    // Creates the folder when missing; a failure leaves the previous journal.
    return core::writeFileAtomically(fileURL_, QByteArray::fromStdString(text));
}

void ActiveSessionJournal::clear() const { QFile::remove(fileURL_); }

std::optional<Session> ActiveSessionJournal::load() const {
    QFile file(fileURL_);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    try {
        return Session::fromJsonText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool JournalThrottle::shouldWrite(int n) {
    if (n <= 0) return false;
    if (!lastWrittenCount) {
        lastWrittenCount = n;
        return true;
    }
    if (n == *lastWrittenCount) return false;
    // Without a fixed interval, 99 segments give 5, 100 give 100 / 20 = 5, 240 give 12, and 500 or
    // more give 25. A count that jumps past a multiple waits for the next one.
    const int interval = fixedInterval ? std::max(1, *fixedInterval) : n < 100 ? 5 : std::min(n / 20, 25);
    if (n % interval != 0) return false;
    lastWrittenCount = n;
    return true;
}

}  // namespace sessions
