/*
 * Keeps sessions in one JSON file whose top level is an array. Changes go through update(), which
 * reads the whole list, lets a callback alter it and writes it back whole, all under mutex_. Large
 * reads go through scan(), which splits the array into element texts block by block, so that
 * callers decode batches or only count. read(), write() and scan() take no lock themselves; their
 * callers must hold mutex_. A missing file counts as an empty list, while an unreadable or
 * malformed one raises SessionStoreError, which loadAll() turns into an empty list and update()
 * into false.
 */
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

// fileURL_ is built from directory_, so directory_ has to be declared before it in the class:
// members are initialised in declaration order.
FileSessionStore::FileSessionStore(const QString& baseDirectory)
    : directory_(applicationFolder(baseDirectory)),
      fileURL_(QDir(directory_).filePath(QString::fromLatin1(kFileName))) {}

// The caller holds mutex_. Returning an empty list for a missing file is what lets the first save
// create it.
std::vector<Session> FileSessionStore::read() const {
    const QFileInfo info(fileURL_);
    if (!info.exists()) return {};
    QFile file(fileURL_);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                QStringLiteral("could not read %1: %2")
                                    .arg(fileURL_, info.isFile() ? file.errorString() : QStringLiteral("not a file")));
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever bytes it got and signals no failure, so the error has to be asked
    // for separately.
    if (file.error() != QFileDevice::NoError)
        throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                QStringLiteral("could not read %1: %2").arg(fileURL_, file.errorString()));
    try {
        return json::decodeText(std::string_view(bytes.constData(), std::size_t(bytes.size())), [](json::Reader& r) {
            // Checked first so that a file holding, say, an object gets a clear message; the catch
            // below turns it into fileUndecodable.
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

// The caller holds mutex_. The text is complete before the file is touched, so a session that
// cannot be serialised leaves the stored list as it was.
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

// An empty result can mean no file, an empty list or a failed read; callers that must tell these
// apart need loadAllThrowing(), which returns file order instead of newest first.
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

// Holds the lock from read to write, so no other change made through this object can slip in
// between and be lost. `change` returns false to leave the file alone, and that still counts as
// success: false from here means only that reading or writing failed.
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

namespace {

// Puts `session` into the file's list as save() does; false when it is a
// header whose lines are not stored.
bool putIntoFileList(std::vector<Session>& sessions, const Session& session) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == session.id; });
    if (!session.hasTranscript()) {
        // A header keeps the stored lines; without them there is nothing to keep.
        if (it == sessions.end()) return false;
        // The new header fields win but the stored lines stay. Working on a copy is needed because
        // `session` is const and its own segments are not the ones to keep.
        Session whole = session;
        whole.segments = it->segments;
        *it = std::move(whole);
        return true;
    }
    // A known id is replaced in place and a new one goes to the end, so saving does not reorder
    // the file.
    if (it != sessions.end())
        *it = session;
    else
        sessions.push_back(session);
    return true;
}

// No value means that no session has this id, so an expected stamp of nullopt stands for "not
// stored yet".
std::optional<core::Date> fileStoredStamp(const std::vector<Session>& sessions, const QString& id) {
    for (const Session& s : sessions)
        if (s.id == id) return s.editedAt;
    return std::nullopt;
}

}  // namespace

// update() also returns true when the callback declines to write, so a header without stored lines
// has to be reported through linesMissing.
bool FileSessionStore::save(const Session& session) {
    bool linesMissing = false;
    const bool written = update([&](std::vector<Session>& sessions) {
        linesMissing = !putIntoFileList(sessions, session);
        return !linesMissing;
    });
    return written && !linesMissing;
}

// The stamp is compared inside update(), under the same lock as the write, so the answer cannot go
// stale before the session is stored. With nullopt expected, the save goes ahead only if the id is
// absent.
StampedWrite FileSessionStore::saveIfStamp(const Session& session, std::optional<core::Date> expected) {
    bool changed = false;
    bool linesMissing = false;
    const bool written = update([&](std::vector<Session>& sessions) {
        changed = fileStoredStamp(sessions, session.id) != expected;
        if (changed) return false;
        linesMissing = !putIntoFileList(sessions, session);
        return !linesMissing;
    });
    // A stamp mismatch leaves `written` true, because declining is no failure to update(), so it
    // passes this test and is told apart on the next line.
    if (!written || linesMissing) return StampedWrite::failed;
    return changed ? StampedWrite::changedMeanwhile : StampedWrite::done;
}

StampedWrite FileSessionStore::deleteIfStamp(const QString& id, std::optional<core::Date> expected) {
    bool changed = false;
    const bool written = update([&](std::vector<Session>& sessions) {
        changed = fileStoredStamp(sessions, id) != expected;
        if (changed) return false;
        // If the id is absent and nullopt was expected, nothing is erased, the file is not
        // rewritten and the result is still `done`.
        return std::erase_if(sessions, [&](const Session& s) { return s.id == id; }) > 0;
    });
    if (!written) return StampedWrite::failed;
    return changed ? StampedWrite::changedMeanwhile : StampedWrite::done;
}

namespace {

// Splits the file's top-level array into the text of each element as the
// bytes come in, so that a file of any size is read with one block and one
// element in memory. Checks the array's own punctuation; each element's text
// is checked when it is decoded.
class SessionFileSplitter {
public:
    // Feeds `bytes`; each complete element's text goes to `element`, which
    // returns false to stop. Throws JsonDecodeError on a broken array.
    template <class F>
    bool feed(std::string_view bytes, F&& element) {
        // An element may span several calls: current_ and the state carry over between blocks.
        // After a stop the text is not cleared and the rest of the block is dropped, so feeding
        // must not go on.
        for (char c : bytes) {
            if (!step(c)) continue;
            if (!element(std::string_view(current_))) return false;
            current_.clear();
        }
        return true;
    }
    // Throws JsonDecodeError unless the array was closed.
    void finish() const {
        // Catches a file cut off before its closing bracket, and an empty one, which never leaves
        // State::before.
        if (state_ != State::done) throw core::JsonDecodeError("", "expected an array of sessions");
    }

private:
    enum class State { before, afterOpen, inElement, afterElement, done };
    static bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    [[noreturn]] static void broken() { throw core::JsonDecodeError("", "expected an array of sessions"); }
    // True when `c` completed an element.
    bool step(char c) {
        switch (state_) {
        case State::before:
            if (space(c)) return false;
            if (c != '[') broken();
            state_ = State::afterOpen;
            return false;
        case State::afterOpen:
            if (space(c)) return false;
            // "[]" is an empty array, but in "[1,]" the bracket follows a comma, so it goes on to
            // element(), which rejects it at depth 0.
            if (c == ']' && !afterComma_) {
                state_ = State::done;
                return false;
            }
            state_ = State::inElement;
            afterComma_ = false;
            return element(c);
        case State::inElement: return element(c);
        case State::afterElement:
            if (space(c)) return false;
            if (c == ',') {
                state_ = State::afterOpen;
                afterComma_ = true;
                return false;
            }
            if (c == ']') {
                state_ = State::done;
                return false;
            }
            broken();
        case State::done:
            if (!space(c)) broken();
            return false;
        }
        return false;
    }
    bool element(char c) {
        // Inside a string, brackets and commas are plain text: in {"a":"]"} the ] must not lower
        // the depth. escaped_ covers the one character after a backslash, so \" does not end the
        // string.
        if (inString_) {
            current_.push_back(c);
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            return false;
        }
        // Numbers, words and bare strings have no closing bracket of their own, so the character
        // after them ends them. In "[1,2]" the comma completes "1" and is then passed to step(),
        // which moves on to the next element.
        if (depth_ == 0 && !current_.empty() && (c == ',' || c == ']' || space(c))) {
            // A scalar element ended; the array's punctuation is handled after it.
            state_ = State::afterElement;
            step(c);
            return true;
        }
        current_.push_back(c);
        if (c == '"') inString_ = true;
        if (c == '{' || c == '[') ++depth_;
        if (c == '}' || c == ']') {
            if (depth_ == 0) broken();
            // Both kinds of bracket share one counter, so a mismatched pair such as {] still ends
            // the element here and is left for the decoder to refuse.
            if (--depth_ == 0) {
                state_ = State::afterElement;
                return true;
            }
        }
        return false;
    }

    State state_ = State::before;
    // Set between a comma and the next element, to tell a trailing comma from an empty array.
    bool afterComma_ = false;
    bool inString_ = false;
    bool escaped_ = false;
    int depth_ = 0;
    std::string current_;
};

}  // namespace

void FileSessionStore::forEachBatch(std::size_t batchSize,
                                    const std::function<bool(std::vector<Session>&)>& batch) const {
    forEachReadableBatch(batchSize, batch, {});
}

namespace {

// The "id" of a note's text that does not decode as a whole, when it has one.
QString idOfUndecodable(std::string_view text) {
    // Parses again as plain JSON, since text that is no valid session may still be a well-formed
    // object. The result is empty if it is not an object or its id is missing or not a string.
    const core::Json json = json::parseOrDiscarded(text);
    if (!json.is_object()) return {};
    const auto id = json.find("id");
    return id != json.end() && id->is_string() ? core::toQString(id->get_ref<const std::string&>()) : QString();
}

}  // namespace

void FileSessionStore::forEachReadableBatch(std::size_t batchSize,
                                            const std::function<bool(std::vector<Session>&)>& batch,
                                            const Skipped& skipped) const {
    // Held for the whole scan, callbacks included, so a slow batch keeps other users of this store
    // waiting.
    std::lock_guard lock(mutex_);
    scan(
        [&](std::string_view text, std::vector<Session>& pending) {
            // Without a `skipped` handler the first undecodable note ends the scan, as scan()
            // turns its exception into fileUndecodable. With one, the note is reported and reading
            // goes on.
            if (!skipped) {
                pending.push_back(Session::fromJsonText(text));
            } else {
                try {
                    pending.push_back(Session::fromJsonText(text));
                } catch (const std::exception& e) {
                    skipped(idOfUndecodable(text), QString::fromUtf8(e.what()));
                    return true;
                }
            }
            // With a batch size of 100 and 250 notes, this hands out 100 and 100, and the last 50
            // go out through the callback below.
            if (pending.size() < batchSize) return true;
            const bool more = batch(pending);
            pending.clear();
            return more;
        },
        [&](std::vector<Session>& pending) {
            if (!pending.empty()) batch(pending);
        });
}

// Counts element texts without decoding them, so notes that forEachReadableBatch() would skip are
// included.
std::size_t FileSessionStore::countThrowing() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    scan(
        [&](std::string_view, std::vector<Session>&) {
            ++count;
            return true;
        },
        [](std::vector<Session>&) {});
    return count;
}

void FileSessionStore::scan(const std::function<bool(std::string_view, std::vector<Session>&)>& element,
                            const std::function<void(std::vector<Session>&)>& rest) const {
    const QFileInfo info(fileURL_);
    if (!info.exists()) return;
    QFile file(fileURL_);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                QStringLiteral("could not read %1: %2")
                                    .arg(fileURL_, info.isFile() ? file.errorString() : QStringLiteral("not a file")));
    SessionFileSplitter splitter;
    std::vector<Session> pending;
    // One block of 1 MiB, reused for each read; elements cut by its end are joined in the
    // splitter.
    std::string block(std::size_t(1) << 20, '\0');
    try {
        bool more = true;
        while (more) {
            const qint64 got = file.read(block.data(), qint64(block.size()));
            if (got < 0)
                throw SessionStoreError(SessionStoreError::Code::fileUnreadable,
                                        QStringLiteral("could not read %1: %2").arg(fileURL_, file.errorString()));
            if (got == 0) break;
            more = splitter.feed(std::string_view(block.data(), std::size_t(got)),
                                 [&](std::string_view text) { return element(text, pending); });
        }
        // After an early stop the end of the array has not been seen, so neither the closing check
        // nor the leftover batch applies.
        if (more) {
            splitter.finish();
            rest(pending);
        }
    } catch (const SessionStoreError&) {
        // Passed on unchanged, so that a read failure keeps its fileUnreadable code and is not
        // relabelled below.
        throw;
    } catch (const std::exception& e) {
        throw SessionStoreError(SessionStoreError::Code::fileUndecodable,
                                QStringLiteral("%1 is not a list of sessions: %2")
                                    .arg(QString::fromLatin1(kFileName), QString::fromUtf8(e.what())));
    }
}

// True also when no session had this id; false means the file could not be read or written.
bool FileSessionStore::deleteSession(const QString& id) {
    // The file is left untouched when nothing was removed.
    return update([&](std::vector<Session>& sessions) {
        return std::erase_if(sessions, [&](const Session& s) { return s.id == id; }) > 0;
    });
}

}  // namespace sessions
