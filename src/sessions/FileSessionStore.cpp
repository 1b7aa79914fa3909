#include "sessions/FileSessionStore.h"

#include "core/AtomicFile.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sessions {

QString FileSessionStore::defaultBaseDirectory() {
    const QString base = core::paths::applicationSupportDirectory();
    if (core::ensurePrivateDirectory(base)) return base;
    return QDir::tempPath();
}

FileSessionStore::FileSessionStore(const QString& baseDirectory)
    : directory_(applicationFolder(baseDirectory)),
      fileURL_(QDir(directory_).filePath(QString::fromLatin1(kFileName))) {}

std::vector<Session> FileSessionStore::read() const {
    const QFileInfo info(fileURL_);
    if (!info.exists()) return {};
    QFile file(fileURL_);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                QStringLiteral("could not read %1: %2")
                                    .arg(fileURL_, info.isFile() ? file.errorString() : QStringLiteral("not a file")));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                QStringLiteral("could not read %1: %2").arg(fileURL_, file.errorString()));
    try {
        const core::Json list = core::json::parse(bytes);
        if (!list.is_array()) throw core::JsonDecodeError("", "expected an array of sessions");
        std::vector<Session> sessions;
        sessions.reserve(list.size());
        for (const core::Json& element : list) sessions.push_back(Session::fromJson(element));
        return sessions;
    } catch (const std::exception& e) {
        throw SessionStoreError(SessionStoreError::Code::fileUndecodable,
                                QStringLiteral("%1 is not a list of sessions: %2")
                                    .arg(QString::fromLatin1(kFileName), QString::fromUtf8(e.what())));
    }
}

bool FileSessionStore::write(const std::vector<Session>& sessions) const {
    std::string text;
    try {
        core::OrderedJson list = core::OrderedJson::array();
        for (const Session& s : sessions) list.push_back(s.toJson());
        text = core::json::dumpPretty(core::json::sorted(list));
    } catch (const std::exception&) {
        return false;
    }
    // Creates the folder when missing; a failure leaves the previous file.
    return core::writeFileAtomically(fileURL_, QByteArray::fromStdString(text));
}

std::vector<Session> FileSessionStore::loadAll() const {
    std::vector<Session> sessions;
    try {
        sessions = loadAllThrowing();
    } catch (const SessionStoreError&) {
        return {};
    }
    sortNewestFirst(sessions);
    return sessions;
}

std::vector<Session> FileSessionStore::loadAllThrowing() const {
    std::lock_guard lock(mutex_);
    return read();
}

bool FileSessionStore::update(const std::function<bool(std::vector<Session>&)>& change) {
    std::lock_guard lock(mutex_);
    std::vector<Session> sessions;
    try {
        sessions = read();
    } catch (const SessionStoreError&) {
        // Writing now would replace every session in the unreadable file.
        return false;
    }
    if (!change(sessions)) return true;
    return write(sessions);
}

bool FileSessionStore::save(const Session& session) {
    return update([&](std::vector<Session>& sessions) {
        auto it = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == session.id; });
        if (it != sessions.end())
            *it = session;
        else
            sessions.push_back(session);
        return true;
    });
}

bool FileSessionStore::deleteSession(const QString& id) {
    // The file is left untouched when nothing was removed.
    return update([&](std::vector<Session>& sessions) {
        return std::erase_if(sessions, [&](const Session& s) { return s.id == id; }) > 0;
    });
}

}  // namespace sessions
