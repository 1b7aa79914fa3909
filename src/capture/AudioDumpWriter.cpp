/*
 * Writes each track of captured audio to a WAV file of its own when an environment variable asks
 * for it. append() and finish() do their work on queue_, which is where files, byte counts and
 * flags are used. A track's file is opened by its first chunk, under a header that states zero
 * bytes of audio; finish(), which the destructor also calls, puts the real count there. Until then
 * the sizes in the header do not match the audio behind it.
 */
#include "capture/AudioDumpWriter.h"

#include "core/Log.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QtEndian>

#include <cstring>

namespace capture {

using sessions::Session;

namespace {

QString trackLabel(Session::Track track) {
    return track == Session::Track::you ? QStringLiteral("You") : QStringLiteral("Them");
}

// WAV fields are little-endian whatever the machine's own order is.
void put32(char* p, std::uint32_t v) { qToLittleEndian<quint32>(v, p); }
void put16(char* p, std::uint16_t v) { qToLittleEndian<quint16>(v, p); }

}  // namespace

// Unset or empty means no writer. "1" or "true" in any case means the desktop, "~/dumps" the
// folder dumps in the home directory, and anything else a path, taken from the current directory
// if relative. "~name/x" is not expanded and counts as relative. The stamp is taken once, so the
// files of both tracks share it.
std::unique_ptr<AudioDumpWriter> AudioDumpWriter::fromEnvironment(const QProcessEnvironment& environment) {
    const QString v = environment.value(QStringLiteral("QUILLMERE_DUMP_AUDIO"));
    if (v.isEmpty()) return nullptr;
    QString directory;
    if (v == QLatin1String("1") || v.toLower() == QLatin1String("true")) {
        directory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    } else if (v == QLatin1String("~") || v.startsWith(QLatin1String("~/"))) {
        directory = QDir::homePath() + v.mid(1);
    } else {
        directory = QDir::current().absoluteFilePath(v);
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return std::make_unique<AudioDumpWriter>(QDir::cleanPath(directory), stamp);
}

AudioDumpWriter::AudioDumpWriter(const QString& directory, const QString& stamp)
    : directory_(directory),
      stamp_(stamp) {}

AudioDumpWriter::~AudioDumpWriter() { finish(); }

QString AudioDumpWriter::filePath(Session::Track track) const {
    return directory_ + QStringLiteral("/quillmere-") + stamp_ + QLatin1Char('-') + Session::rawValue(track) +
           QStringLiteral(".wav");
}

// The first size counts everything after its own field, hence 44 - 8 = 36 bytes more than the
// audio: one second is 32000 bytes and gives 32036. The format block is 16 bytes long, with tag 1
// for PCM and 16 bits per sample at its end.
QByteArray AudioDumpWriter::wavHeader(std::uint32_t dataBytes) {
    QByteArray h(44, '\0');
    char* p = h.data();
    std::memcpy(p, "RIFF", 4);
    put32(p + 4, dataBytes + 36u);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(p + 16, 16);
    put16(p + 20, 1);
    put16(p + 22, CaptureFormat::channels);
    put32(p + 24, CaptureFormat::sampleRate);
    put32(p + 28, CaptureFormat::bytesPerSecond);
    put16(p + 32, CaptureFormat::bytesPerFrame);
    put16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(p + 40, dataBytes);
    return h;
}

// Returns the track's open file, creating folder and file on first use. handles_ owns it, so the
// pointer is good until finish() clears the map. A failure is logged but not remembered: the next
// chunk of that track tries again.
QFile* AudioDumpWriter::handle(Session::Track track) {
    if (auto it = handles_.find(track); it != handles_.end()) return it->second.get();
    const QString path = filePath(track);
    QString error;
    if (!QDir().mkpath(directory_)) {
        error = QStringLiteral("cannot create the folder");
    } else {
        auto file = std::make_unique<QFile>(path);
        // Unbuffered, so audio is not held back in the QFile between chunks.
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            error = file->errorString();
        } else if (file->write(wavHeader(0)) != 44) {
            error = file->errorString();
        } else {
            QFile* raw = file.get();
            handles_[track] = std::move(file);
            return raw;
        }
    }
    core::Log::dump().error(QStringLiteral("could not open ") + path + QStringLiteral(": ") + error);
    return nullptr;
}

void AudioDumpWriter::append(const AudioChunk& chunk) {
    // Capturing pcm by value shares the QByteArray's data, so the audio itself is not copied.
    queue_.async([this, track = chunk.track, pcm = chunk.pcm] {
        if (finished_) return;
        QFile* file = handle(track);
        if (!file) return;
        std::uint32_t& count = dataBytes_[track];
        // Added up in 64 bits, as a 32-bit sum could wrap and pass the test. full_ limits the
        // message to one per track.
        if (static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(pcm.size()) > kMaxDataBytes) {
            if (!full_[track]) {
                full_[track] = true;
                core::Log::dump().error(
                    QStringLiteral("dump of ") + trackLabel(track) +
                    QStringLiteral(" reached the largest size a WAV file can state; later audio is not written"));
            }
            return;
        }
        if (file->write(pcm) != pcm.size()) {
            core::Log::dump().error(QStringLiteral("write failed for ") + trackLabel(track) + QStringLiteral(": ") +
                                    file->errorString());
            return;
        }
        // Counted only after a complete write, because finish() states this number in the header.
        count += static_cast<std::uint32_t>(pcm.size());
    });
}

void AudioDumpWriter::finish() {
    queue_.sync([this] {
        if (finished_) return;
        // Chunks that run on the queue after this are dropped, and a second finish() does nothing.
        finished_ = true;
        for (auto& [track, file] : handles_) {
            const auto it = dataBytes_.find(track);
            const std::uint32_t count = it == dataBytes_.end() ? 0 : it->second;
            QString error;
            // The new header is as long as the one written at opening, so it replaces exactly
            // those 44 bytes and leaves the audio alone.
            if (!file->seek(0))
                error = file->errorString();
            else if (file->write(wavHeader(count)) != 44)
                error = file->errorString();
            file->close();
            // The first error is the one reported; the state after close() matters only if seek
            // and write went through.
            if (error.isEmpty() && file->error() != QFileDevice::NoError) error = file->errorString();
            if (!error.isEmpty())
                core::Log::dump().error(QStringLiteral("finish failed for ") + trackLabel(track) +
                                        QStringLiteral(": ") + error);
        }
        handles_.clear();
    });
}

}  // namespace capture
