/*
 * Gives the session store tests ready-made sessions, the paths of the store's files, and ways to
 * read or change those files behind the store's back. A test can lay down bytes or run SQL
 * directly, then see what the store makes of them and which lines it logs.
 */
#pragma once
#include "support/LogLines.h"
// Helpers shared by the session store tests.
#include "core/Log.h"
#include "sessions/SQLiteDatabase.h"
#include "sessions/Session.h"
#include "sessions/SessionStore.h"
#include "support/PrintQString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace storetest {

// Equal arguments give equal content, with one far-end segment of 1500 ms. The edit time starts
// out the same as the creation time, so a later difference comes from the test or the store.
inline sessions::Session makeSession(const QString& id, double createdAt,
                                     const QString& text = QStringLiteral("hello")) {
    sessions::Session s;
    s.id = id;
    s.title = QStringLiteral("Meeting ") + id;
    s.createdAt = core::Date(createdAt);
    s.editedAt = s.createdAt;
    s.tracks = {sessions::Session::Track::you, sessions::Session::Track::them};
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.speaker = QStringLiteral("Them");
    seg.text = text;
    seg.startMs = 0;
    seg.endMs = 1500;
    s.segments.push_back(seg);
    return s;
}

inline QStringList ids(const std::vector<sessions::Session>& list) {
    QStringList out;
    for (const auto& s : list) out.push_back(s.id);
    return out;
}

// The Store area's log lines from the moment it was made.
class StoreLog {
public:
    std::vector<core::LogStore::Entry> lines() const { return lines_.entries(QStringLiteral("Store")); }

private:
    // Collects from its construction on, so make it before the action whose log lines are wanted.
    testsupport::LogLines lines_;
};

inline QString appFolder(const QString& base) { return sessions::SessionStore::applicationFolder(base); }
inline QString appFile(const QString& base, const char* name) {
    return QDir(appFolder(base)).filePath(QString::fromLatin1(name));
}

// A file that cannot be opened gives an empty array, just as an empty file does; check for
// existence where the difference matters.
inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders and replaces old content. A short write counts as failure.
inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Raw SQL against a database file, beside the store.
inline void rawExecute(const QString& dbPath, const char* sql) {
    // Opens a connection of its own that closes on return, so no handle stays behind.
    sessions::sqlite::Connection c(dbPath);
    c.execute(sql);
}

}  // namespace storetest
