/*
 * Keeps the far-end track in a raw PCM file while a session runs and reads stretches of it back.
 * append() queues each chunk and write() adds it to the file; the window, state and closing calls
 * run synchronously on the same queue, so they see the chunks appended before them. finish() hands
 * the file to the caller, while discard() and the destructor delete one that was not handed over.
 * The static functions work on files by path, without a store.
 */
#include "capture/ThemAudioStore.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace capture {

namespace {

constexpr qint64 kBytesPerSecond = CaptureFormat::bytesPerSecond;
const core::Log::Area& log() { return core::Log::themAudio(); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Reads up to `length` bytes at `offset`; absent on any failure.
std::optional<QByteArray> readAt(const QString& path, qint64 offset, qint64 length) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    QByteArray data(static_cast<qsizetype>(std::max<qint64>(length, 0)), Qt::Uninitialized);
    qint64 done = 0;
    bool failed = false;
    while (done < length) {
        // pread takes its own offset. A result of 0 is the end of the file, so a range reaching
        // past it gives fewer bytes, not a failure.
        const ssize_t n = ::pread(fd, data.data() + done, static_cast<size_t>(length - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += n;
    }
    ::close(fd);
    if (failed) return std::nullopt;
    data.truncate(static_cast<qsizetype>(done));
    return data;
}

}  // namespace

QString ThemAudioStore::defaultDirectory() { return core::paths::productDirectory() + QStringLiteral("/them-audio"); }

ThemAudioStore::ThemAudioStore(const QString& directory, const QString& sessionID, double capSeconds)
    : capSeconds_(capSeconds) {
    if (!core::ensurePrivateDirectory(directory))
        throw ThemAudioStoreError(QStringLiteral("could not create the folder ") + directory);
    // Only an id of the UUID form may name the file; anything else (a synced
    // id, say) gets a fresh one, so no outside text steers the path.
    const QString stem = core::text::isUuid(sessionID) ? sessionID : core::text::newUuidText();
    // The random suffix gives two stores of the same session different files.
    path_ =
        QDir(directory).filePath(stem + QLatin1Char('-') + core::text::newUuidText().left(8) + QStringLiteral(".pcm"));
    // O_EXCL refuses a name that already exists, O_NOFOLLOW refuses a symbolic link, and 0600
    // limits access to the owner.
    fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Saved first, because building the message may overwrite errno.
        const int error = errno;
        throw ThemAudioStoreError(QStringLiteral("could not create ") + path_ + QStringLiteral(": ") +
                                  errnoText(error));
    }
}

ThemAudioStore::~ThemAudioStore() {
    // Runs after the writes already queued, so none of them can touch the store once it is gone.
    queue_.sync([this] {
        closeHandle();
        if (!handedOff_) QFile::remove(path_);
    });
}

void ThemAudioStore::closeHandle() {
    if (fd_ >= 0) ::close(fd_);  // a close error changes nothing for us
    fd_ = -1;
}

void ThemAudioStore::append(const AudioChunk& chunk) {
    if (chunk.track != sessions::Session::Track::them) return;
    queue_.async([this, chunk] { write(chunk); });
}

void ThemAudioStore::write(const AudioChunk& chunk) {
    // The descriptor is closed by finish(), discard() or a failed write; chunks arriving later are
    // dropped here.
    if (fd_ < 0 || cappedOut_) return;
    const auto capBytes = static_cast<qint64>(capSeconds_ * static_cast<double>(kBytesPerSecond));
    // The check comes before the write, so the last chunk may take the file past the cap by less
    // than its own length.
    if (bytesWritten_ >= capBytes) {
        cappedOut_ = true;
        log().emit(QStringLiteral("cap reached (") + QString::number(static_cast<qint64>(capSeconds_ / 60)) +
                   QStringLiteral(" min) — no longer retaining; lines after this point will be unlabelled"));
        return;
    }
    timeline_.note(chunk.timestamp, static_cast<double>(chunk.pcm.size()) / static_cast<double>(kBytesPerSecond));
    qint64 done = 0;
    while (done < chunk.pcm.size()) {
        const ssize_t n = ::write(fd_, chunk.pcm.constData() + done, static_cast<size_t>(chunk.pcm.size() - done));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 sets no errno, so it is reported as EIO. Any failure ends retention for
        // good, and window() and finish() then return nothing.
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            log().error(QStringLiteral("write failed: ") + errnoText(error) + QStringLiteral(" — dropping retention"));
            closeHandle();
            broken_ = true;
            return;
        }
        done += n;
    }
    // Counted only once the whole chunk is written, so a partly written one never shows up in a
    // window.
    bytesWritten_ += done;
}

double ThemAudioStore::seconds() const {
    return queue_.sync([this] { return static_cast<double>(bytesWritten_) / static_cast<double>(kBytesPerSecond); });
}

TrackTimeline ThemAudioStore::timeline() const {
    return queue_.sync([this] { return timeline_; });
}

bool ThemAudioStore::reachedCap() const {
    return queue_.sync([this] { return cappedOut_; });
}

std::optional<ThemAudioStore::Window> ThemAudioStore::window(double startSeconds, double seconds) const {
    return queue_.sync([&] { return windowOnQueue(startSeconds, seconds); });
}

std::optional<ThemAudioStore::Window> ThemAudioStore::windowOnQueue(double startSeconds, double seconds) const {
    // What write() has written is already visible to readers: nothing to flush.
    if (broken_ || bytesWritten_ <= kBytesPerSecond) return std::nullopt;
    const qint64 offset = byteOffset(std::max(startSeconds, 0.0));
    if (offset >= bytesWritten_) return std::nullopt;
    // Cut to what has been written. With 5 s stored, a request for 10 s from 3 s gives 2 s; from
    // 4.5 s only half a second is left, which is refused.
    const qint64 length = std::min(bytesWritten_ - offset, byteOffset(seconds));
    if (length <= kBytesPerSecond) return std::nullopt;
    auto data = readAt(path_, offset, length);
    if (!data || data->isEmpty()) return std::nullopt;
    if (data->size() % 2) data->chop(1);
    // The start returned is the real one, after clamping and rounding down to a whole sample.
    return Window{*data, static_cast<double>(offset) / static_cast<double>(kBytesPerSecond)};
}

std::optional<ThemAudioStore::Window> ThemAudioStore::trailingWindow(double seconds) const {
    // Total and read share one job, so no chunk slips in between. With 30 s stored, the last 10 s
    // start at 20; with 5 s stored, the window starts at 0.
    return queue_.sync([&]() -> std::optional<Window> {
        const double total = static_cast<double>(bytesWritten_) / static_cast<double>(kBytesPerSecond);
        return windowOnQueue(std::max(total - seconds, 0.0), seconds);
    });
}

std::optional<QString> ThemAudioStore::finish() {
    return queue_.sync([this]() -> std::optional<QString> {
        closeHandle();
        if (!broken_ && bytesWritten_ > kBytesPerSecond) {
            // From here the destructor leaves the file alone and the caller has to remove it, for
            // instance with consume(). A recording of one second or less is deleted instead.
            handedOff_ = true;
            return path_;
        }
        QFile::remove(path_);
        return std::nullopt;
    });
}

void ThemAudioStore::discard() {
    queue_.sync([this] {
        closeHandle();
        QFile::remove(path_);
        broken_ = true;  // gone: no window, nothing to hand over
    });
}

// ---- finished files --------------------------------------------------------------

std::optional<double> ThemAudioStore::seconds(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return std::nullopt;
    return static_cast<double>(info.size()) / static_cast<double>(kBytesPerSecond);
}

qint64 ThemAudioStore::byteOffset(double seconds) {
    const double x = seconds * static_cast<double>(kBytesPerSecond);
    // NaN and infinity in either direction count as 0.
    if (!std::isfinite(x) || x <= 0) return 0;
    // This is 2 to the power 63, the first double beyond qint64; casting it or anything larger
    // would be undefined.
    if (x >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    const auto bytes = static_cast<qint64>(x);
    return bytes - bytes % 2;  // a whole sample
}

std::optional<QByteArray> ThemAudioStore::readWindow(const QString& path, double startSeconds, double seconds) {
    auto data = readAt(path, byteOffset(std::max(startSeconds, 0.0)), byteOffset(seconds));
    if (!data || data->size() <= kBytesPerSecond) return std::nullopt;
    if (data->size() % 2) data->chop(1);
    return data;
}

void ThemAudioStore::consume(const QString& path) { QFile::remove(path); }

void ThemAudioStore::sweep(const QString& directory) {
    const QDir dir(directory);
    if (!dir.exists()) return;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Every file with this suffix goes, whoever is using it, so a sweep has to run before a
        // store opens its file in this folder.
        if (entry.suffix() != QStringLiteral("pcm")) continue;
        QFile::remove(entry.filePath());
        log().emit(QStringLiteral("swept a leftover recording from a previous run"));
    }
}

void ThemAudioStore::sweepAll(const QString& productDirectory) {
    // The folder name must match the one in defaultDirectory(), or leftovers there are not found.
    sweep(QDir(productDirectory).filePath(QStringLiteral("them-audio")));
}

}  // namespace capture
