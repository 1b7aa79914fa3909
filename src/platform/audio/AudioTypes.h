#pragma once
// What the sound server tells us about its devices and clients, as plain values.
#include "core/DescribedError.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform::audio {

// Samples we receive are always 32-bit float, interleaved, host order.
struct SampleFormat {
    double sampleRate = 0;
    int channels = 0;
    friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

// A capture device. Monitors of sinks are sources too; `monitorOfSink` tells them apart.
struct SourceInfo {
    std::uint32_t index = 0;
    QString name;         // stable across restarts; our device "UID"
    QString description;  // what a person calls it
    SampleFormat format;
    std::optional<std::uint32_t> monitorOfSink;
    bool isMonitor() const { return monitorOfSink.has_value(); }
    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

struct SinkInfo {
    std::uint32_t index = 0;
    QString name;
    QString description;
    QString monitorSourceName;
    SampleFormat format;
    friend bool operator==(const SinkInfo&, const SinkInfo&) = default;
};

struct ServerDefaults {
    QString sourceName;  // empty when the server has none
    QString sinkName;
    friend bool operator==(const ServerDefaults&, const ServerDefaults&) = default;
};

// A client's stream: a recording (source output) or a playback (sink input).
struct ClientStreamInfo {
    // The device index of a stream on no device (the server's invalid index).
    // PipeWire's pulse server lists a new playback without a sink until its
    // session manager links it, and a recording of one application's playback
    // without a source for its whole life.
    static constexpr std::uint32_t kNoDevice = 0xFFFFFFFFu;

    std::uint32_t index = 0;
    std::uint32_t deviceIndex = 0;  // the source recorded from, or the sink played to
    bool corked = false;
    QString mediaName;                  // media.name
    QString applicationName;            // application.name
    QString applicationId;              // application.id
    QString processBinary;              // application.process.binary
    std::optional<qint64> processId;    // application.process.id
    QMap<QString, QString> properties;  // every property with a text value

    // How the rest of the program names the application behind a stream:
    // application.id, else the process binary; empty when neither is known.
    QString applicationIdentifier() const { return !applicationId.isEmpty() ? applicationId : processBinary; }
    bool onDevice() const { return deviceIndex != kNoDevice; }
    friend bool operator==(const ClientStreamInfo&, const ClientStreamInfo&) = default;
};

// Kinds of server objects whose changes can be followed. `connection` reports
// losing (removed) and regaining (added) the connection to the server itself.
enum class Facility : unsigned { sink = 1, source = 2, sinkInput = 4, sourceOutput = 8, server = 16, connection = 32 };
enum class ChangeKind { added, changed, removed };

struct ServerChange {
    Facility facility = Facility::server;
    ChangeKind kind = ChangeKind::changed;
    std::uint32_t index = 0;  // the object's index; 0 for server and connection changes
    friend bool operator==(const ServerChange&, const ServerChange&) = default;
};

// A set of facilities.
class FacilityMask {
public:
    constexpr FacilityMask() = default;
    constexpr FacilityMask(Facility f) : bits_(static_cast<unsigned>(f)) {}
    constexpr FacilityMask operator|(FacilityMask o) const { return FacilityMask(bits_ | o.bits_); }
    constexpr bool contains(Facility f) const { return bits_ & static_cast<unsigned>(f); }
    static constexpr FacilityMask all() { return FacilityMask(63u); }

private:
    constexpr explicit FacilityMask(unsigned bits) : bits_(bits) {}
    unsigned bits_ = 0;
};
constexpr FacilityMask operator|(Facility a, Facility b) { return FacilityMask(a) | FacilityMask(b); }

// Permission to record the microphone. Linux has none: it is `authorized`
// whenever the sound server can be reached. Raw values are stable (they are
// printed for unknown values).
enum class MicrophoneAuthorization : int { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

enum class AudioError { serverUnreachable, noSuchDevice, invalidFormat, streamFailed, timedOut };

QString message(AudioError error);

// Its description is the sentence for the error, with the server's own detail
// when there is one.
class AudioException : public core::DescribedError {
public:
    AudioException(AudioError error, const QString& detail = {});
    AudioError error() const { return error_; }

private:
    AudioError error_;
};

}  // namespace platform::audio
