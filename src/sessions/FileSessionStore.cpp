#include "sessions/FileSessionStore.h"

#include "core/AtomicFile.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace sessions {

namespace json = core::json;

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
        return json::decodeText(std::string_view(bytes.constData(), std::size_t(bytes.size())), [](json::Reader& r) {
            if (r.peek() != json::Reader::Type::array) throw core::JsonDecodeError("", "expected an array of sessions");
            std::vector<Session> sessions;
            json::read(r, sessions, "sessions");
            return sessions;
        });
    } catch (const std::exception& e) {
        throw SessionStoreError(SessionStoreError::Code::fileUndecodable,
                                QStringLiteral("%1 is not a list of sessions: %2")
                                    .arg(QString::fromLatin1(kFileName), QString::fromUtf8(e.what())));
    }
}

bool FileSessionStore::write(const std::vector<Session>& sessions) const {
    std::string text;
    try {
        json::Writer w(json::Layout::prettySorted);
        json::write(w, sessions);
        text = w.take();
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
