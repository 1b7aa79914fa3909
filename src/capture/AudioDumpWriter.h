#pragma once
// Developer aid: writes every chunk of a recording, track by track, into WAV
// files, so one can hear exactly what the transcribers were given. Exists only
// when QUILLMERE_DUMP_AUDIO asks for it. The audio threads only enqueue; all
// file work runs on the queue "ai.quillmere.audiodump". Failures are logged
// on the dump area and never reach the recording.
#include "capture/AudioChunk.h"
#include "core/SerialQueue.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cstdint>
#include <map>
#include <memory>

namespace capture {

class AudioDumpWriter {
public:
    // Largest data size a WAV header can state.
    static constexpr std::uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36u;

    // Absent unless QUILLMERE_DUMP_AUDIO is set: "1" or "true" (any case) dump
    // to the desktop folder; anything else is a folder path ("~" is the home
    // folder; relative paths start at the current folder). Creates nothing yet.
    static std::unique_ptr<AudioDumpWriter> fromEnvironment(const QProcessEnvironment& environment);

    AudioDumpWriter(const QString& directory, const QString& stamp);
    ~AudioDumpWriter();  // finishes the files if finish() was not called

    const QString& directory() const { return directory_; }
    const QString& stamp() const { return stamp_; }
    // "quillmere-<stamp>-you.wav" / "…-them.wav" inside the directory.
    QString filePath(sessions::Session::Track track) const;

    // Returns at once; the write happens later on the queue. Chunks that come
    // after finish() are dropped, so a finished file is never replaced.
    void append(const AudioChunk& chunk);
    // Waits until every earlier chunk is written, then completes and closes the files.
    void finish();

    static QByteArray wavHeader(std::uint32_t dataBytes);

private:
    QFile* handle(sessions::Session::Track track);  // on the queue

    QString directory_;
    QString stamp_;
    std::map<sessions::Session::Track, std::unique_ptr<QFile>> handles_;
    std::map<sessions::Session::Track, std::uint32_t> dataBytes_;
    std::map<sessions::Session::Track, bool> full_;
    bool finished_ = false;
    core::SerialQueue queue_{QStringLiteral("ai.quillmere.audiodump")};  // last: drained before the maps go
};

}  // namespace capture
