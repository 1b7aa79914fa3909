/*
 * Words audio facts for people and examines the sound server's client streams to tell who records
 * a microphone and whether anyone else plays audio. Both questions read the server afresh on the
 * calling thread and keep no state. Corked, that is paused, streams count in neither.
 */
#include "capture/AudioDiagnostics.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <set>

namespace capture::AudioDiagnostics {

using platform::audio::MicrophoneAuthorization;

QString describe(MicrophoneAuthorization status) {
    switch (status) {
    case MicrophoneAuthorization::notDetermined: return QStringLiteral("not yet asked");
    case MicrophoneAuthorization::restricted: return QStringLiteral("restricted");
    case MicrophoneAuthorization::denied: return QStringLiteral("denied");
    case MicrophoneAuthorization::authorized: return QStringLiteral("authorized");
    }
    // Reached only by a value outside the enum: 7 reads "unknown(7)".
    return QStringLiteral("unknown(%1)").arg(static_cast<int>(status));
}

QString describe(platform::audio::SampleFormat format) {
    // Fractions are cut, so 44100.9 reads "44100 Hz". NaN and infinity are printed as they are,
    // because converting them to an integer is undefined.
    const QString rate = std::isfinite(format.sampleRate)
                             ? QString::number(static_cast<qint64>(std::trunc(format.sampleRate)))
                             : QString::number(format.sampleRate);
    return rate + QStringLiteral(" Hz, ") + QString::number(format.channels) + QStringLiteral(" ch");
}

qint64 ownProcessId() { return QCoreApplication::applicationPid(); }

std::set<std::uint32_t> monitorSourceIndexes(const std::vector<platform::audio::SourceInfo>& sources) {
    std::set<std::uint32_t> monitors;
    for (const auto& source : sources)
        if (source.isMonitor()) monitors.insert(source.index);
    return monitors;
}

bool isMicrophoneInput(const platform::audio::ClientStreamInfo& output, const std::set<std::uint32_t>& monitorSources) {
    // A recording on no source records one application's playback (PipeWire
    // lists such a monitor stream that way), so it is no microphone either.
    return !output.corked && output.onDevice() && !monitorSources.count(output.deviceIndex);
}

QStringList processesCapturingInput(platform::audio::SoundServer& server, std::optional<qint64> excludingPid) {
    const auto outputs = server.sourceOutputs();
    // With no recording stream there is nothing to sort out, which spares the second question to
    // the server.
    if (outputs.empty()) return {};
    const auto monitors = monitorSourceIndexes(server.sources());
    QStringList result;
    for (const auto& output : outputs) {
        if (!isMicrophoneInput(output, monitors)) continue;
        const QString id = output.applicationIdentifier();
        if (id.isEmpty()) continue;
        // Compared by process id, so another process with the same identifier is still listed. An
        // application with two microphone streams appears twice.
        if (excludingPid && output.processId == excludingPid) continue;
        result.push_back(id);
    }
    std::sort(result.begin(), result.end());
    return result;
}

bool isAnyProcessRenderingOutput(platform::audio::SoundServer& server, std::optional<qint64> excludingPid) {
    for (const auto& input : server.sinkInputs()) {
        if (input.corked) continue;
        // Tested before the process id, so a stream without an identifier counts as someone else's
        // even if its id equals excludingPid. Without an excludingPid the first running stream
        // settles the answer.
        if (input.applicationIdentifier().isEmpty()) return true;
        if (!excludingPid) return true;
        if (input.processId != excludingPid) return true;
    }
    return false;
}

}  // namespace capture::AudioDiagnostics
