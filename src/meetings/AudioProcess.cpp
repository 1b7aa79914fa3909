/*
 * Merges the sound server's recording and playback streams into one entry per process, in order of
 * first appearance. Recording streams go first, so their identifier and name win over those of
 * playback streams.
 */
#include "meetings/AudioProcess.h"

#include "capture/AudioDiagnostics.h"

#include <map>

namespace meetings {

using platform::audio::ClientStreamInfo;

QString AudioProcess::label() const {
    // Without a bundle ID, process 412 gives "pid-412", and an unknown process "pid-?".
    if (!bundleID.isEmpty()) return bundleID;
    return QStringLiteral("pid-") + (pid ? QString::number(*pid) : QStringLiteral("?"));
}

QString AudioProcess::displayName() const {
    if (!applicationName.isEmpty()) return applicationName;
    // "org.example.Player" gives "Player"; skipping empty parts keeps a trailing dot from giving
    // an empty name.
    const QStringList parts = bundleID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) return parts.last();
    return QStringLiteral("Unknown app");
}

std::vector<AudioProcess> AudioProcessList::read(platform::audio::SoundServer& server, std::optional<qint64> ownPid,
                                                 const QString& ownBundleID) {
    const auto outputs = server.sourceOutputs();
    const auto inputs = server.sinkInputs();
    if (outputs.empty() && inputs.empty()) return {};
    const auto monitors =
        outputs.empty() ? std::set<std::uint32_t>{} : capture::AudioDiagnostics::monitorSourceIndexes(server.sources());

    std::vector<AudioProcess> processes;
    std::map<ProcessKey, std::size_t> byKey;
    auto add = [&](const ClientStreamInfo& stream, ProcessKey::Kind kindWithoutPid, bool recording) {
        // Streams without a process ID stay separate: the kind keeps recording stream 7 apart from
        // playback stream 7.
        const ProcessKey key = stream.processId ? ProcessKey{ProcessKey::Kind::pid, *stream.processId}
                                                : ProcessKey{kindWithoutPid, qint64(stream.index)};
        // The map holds positions, not pointers, because push_back may move the entries. For a
        // known key emplace changes nothing and returns the existing position.
        auto [it, isNew] = byKey.emplace(key, processes.size());
        if (isNew) processes.push_back(AudioProcess{key, stream.processId, {}, {}, false});
        AudioProcess& process = processes[it->second];
        if (process.bundleID.isEmpty()) process.bundleID = stream.applicationIdentifier();
        if (process.applicationName.isEmpty()) process.applicationName = stream.applicationName;
        // Only ever set, so one matching stream marks the process whatever its others do.
        if (recording && capture::AudioDiagnostics::isMicrophoneInput(stream, monitors)) process.runningInput = true;
    };
    for (const auto& output : outputs) add(output, ProcessKey::Kind::sourceOutput, true);
    for (const auto& input : inputs) add(input, ProcessKey::Kind::sinkInput, false);
    // The ownPid test matters: two empty optionals compare equal, so processes without an ID would
    // otherwise take ownBundleID.
    for (auto& process : processes)
        if (ownPid && process.pid == ownPid) process.bundleID = ownBundleID;
    return processes;
}

}  // namespace meetings
