#pragma once
// Keeps the far-end track of the recording in progress as one raw PCM file
// (capture format, no header; second s starts at byte s × 32000) in
// "them-audio" in the product folder, so speakers can be told apart while the
// meeting goes on and once more afterwards. Writes happen on the store's own
// queue "ai.quillmere.them-audio"; reads wait for every earlier append.
//
// One file per recording, mode 0600: the recording's session id (only when it
// has the UUID form, otherwise a fresh UUID), a hyphen, 8 characters of a
// fresh UUID, ".pcm". A store dropped without finish() deletes its file, and
// files left behind by a crash are swept at the next launch.
#include "capture/AudioChunk.h"
#include "capture/TrackTimeline.h"
#include "core/SerialQueue.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace capture {

class ThemAudioStoreError : public std::runtime_error {
public:
    explicit ThemAudioStoreError(const QString& message)
        : std::runtime_error(message.toStdString()),
          message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

class ThemAudioStore {
public:
    static constexpr double kRecordingCapSeconds = 28800;  // 8 hours

    struct Window {
        QByteArray pcm;
        double startSeconds = 0;
    };

    // "<product folder>/them-audio".
    static QString defaultDirectory();

    // Creates the folder (0700) and the empty file (0600); throws ThemAudioStoreError.
    ThemAudioStore(const QString& directory, const QString& sessionID, double capSeconds = kRecordingCapSeconds);
    // Deletes the file unless finish() handed it over.
    ~ThemAudioStore();
    ThemAudioStore(const ThemAudioStore&) = delete;
    ThemAudioStore& operator=(const ThemAudioStore&) = delete;

    const QString& path() const { return path_; }

    // `them` chunks are written on the queue; `you` chunks are ignored. Never blocks.
    void append(const AudioChunk& chunk);

    double seconds() const;          // retained so far
    TrackTimeline timeline() const;  // file positions to session time
    bool reachedCap() const;

    // Absent when nothing usable: a broken file, 1 s or less retained, a start
    // beyond the end, or 1 s or less to read.
    std::optional<Window> window(double startSeconds, double seconds) const;
    // The last `seconds` of the file (all of it when shorter).
    std::optional<Window> trailingWindow(double seconds) const;

    // Closes the file and hands it over (the caller owns it now), or deletes it
    // and answers nothing when it is broken or holds 1 s or less.
    std::optional<QString> finish();
    // Closes and deletes the file.
    void discard();

    // ---- finished files; any thread
    static std::optional<double> seconds(const QString& path);
    // Seconds to a whole-sample byte offset; 0 for anything not positive and finite.
    static qint64 byteOffset(double seconds);
    static std::optional<QByteArray> readWindow(const QString& path, double startSeconds, double seconds);
    static void consume(const QString& path);
    // At launch, when no recording runs: deletes every ".pcm" file left in
    // "<productDirectory>/them-audio".
    static void sweepAll(const QString& productDirectory);

private:
    void write(const AudioChunk& chunk);  // queue
    void closeHandle();                   // queue
    std::optional<Window> windowOnQueue(double startSeconds, double seconds) const;
    static void sweep(const QString& directory);

    const double capSeconds_;
    QString path_;
    // Queue state.
    int fd_ = -1;
    qint64 bytesWritten_ = 0;
    bool cappedOut_ = false;
    TrackTimeline timeline_;
    bool broken_ = false;  // a write failed or the file was discarded
    bool handedOff_ = false;

    mutable core::SerialQueue queue_{QStringLiteral("ai.quillmere.them-audio")};
};

}  // namespace capture
