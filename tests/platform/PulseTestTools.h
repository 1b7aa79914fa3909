#pragma once
// Helpers for tests that use the private PulseAudio daemon of the test
// services: command-line clients, modules of a test's own (unloaded at the end
// of the test, so tests running in parallel never see each other's devices),
// and speech and tone fixtures.
#include "support/PrintQString.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

namespace pulsetest {

inline QString run(const QString& program, const QStringList& args, int* exitCode = nullptr, int timeoutMs = 20000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A name no other test uses: prefix, our pid and a counter.
inline QString uniqueName(const QString& prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1_%2_%3").arg(prefix).arg(QCoreApplication::applicationPid()).arg(counter++);
}

// A module loaded for one test, unloaded when it goes out of scope.
class Module {
public:
    Module(const QString& name, const QStringList& args) {
        int rc = 0;
        const QString out = run(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module"), name} + args, &rc);
        bool ok = false;
        const auto index = out.toUInt(&ok);
        if (rc == 0 && ok) index_ = index;
    }
    ~Module() { unload(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool loaded() const { return index_.has_value(); }
    void unload() {
        if (index_) run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QString::number(*index_)});
        index_.reset();
    }

private:
    std::optional<std::uint32_t> index_;
};

// A null sink of the test's own.
inline QStringList nullSinkArgs(const QString& sinkName) {
    return {QStringLiteral("sink_name=") + sinkName, QStringLiteral("sink_properties=device.description=") + sinkName};
}

// A microphone of the test's own that hears what is played into `sinkName`.
inline QStringList remapSourceArgs(const QString& sinkName, const QString& sourceName, const QString& description) {
    return {QStringLiteral("master=") + sinkName + QStringLiteral(".monitor"),
            QStringLiteral("source_name=") + sourceName,
            QStringLiteral("source_properties=device.description=") + description};
}

// Plays a file into a sink; stops when destroyed.
class Player {
public:
    Player(const QString& file, const QString& sinkName) {
        process_.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + sinkName, file});
        process_.waitForStarted();
    }
    ~Player() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool waitForFinished(int ms = 30000) { return process_.waitForFinished(ms); }
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
};

// Writes spoken `text` as a 48 kHz stereo WAV file; false when the tools fail.
// An empty voice and a speed of 0 keep espeak-ng's defaults.
inline bool makeSpeech(const QString& text, const QString& path, const QString& voice = {}, int wordsPerMinute = 0) {
    const QString raw = path + QStringLiteral(".espeak.wav");
    QStringList args{QStringLiteral("-w"), raw};
    if (!voice.isEmpty()) args << QStringLiteral("-v") << voice;
    if (wordsPerMinute > 0) args << QStringLiteral("-s") << QString::number(wordsPerMinute);
    int rc = 0;
    run(QStringLiteral("espeak-ng"), args << text, &rc);
    if (rc != 0) return false;
    run(QStringLiteral("sox"),
        {raw, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"), path}, &rc);
    return rc == 0;
}

// Writes a sine tone as a 48 kHz stereo WAV file.
inline bool makeTone(double hz, double seconds, const QString& path, double gain = 0.5) {
    int rc = 0;
    run(QStringLiteral("sox"),
        {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
         QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
         QStringLiteral("sine"), QString::number(hz), QStringLiteral("vol"), QString::number(gain)},
        &rc);
    return rc == 0;
}

}  // namespace pulsetest
