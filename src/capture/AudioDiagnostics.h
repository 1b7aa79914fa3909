#pragma once
// Short texts about audio facts, and two questions about other processes:
// who is recording a microphone, and is anyone playing audio.
#include "platform/audio/AudioTypes.h"
#include "platform/audio/SoundServer.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace capture::AudioDiagnostics {

// "not yet asked", "restricted", "denied", "authorized", or "unknown(<raw value>)".
QString describe(platform::audio::MicrophoneAuthorization status);
// "48000 Hz, 2 ch".
QString describe(platform::audio::SampleFormat format);

// This process, as other processes' streams are told apart from ours.
qint64 ownProcessId();

// The indexes of the sources that are monitors of sinks.
std::set<std::uint32_t> monitorSourceIndexes(const std::vector<platform::audio::SourceInfo>& sources);
// Whether one recording stream takes a microphone: it runs, on a source that
// is not one of `monitorSources`.
bool isMicrophoneInput(const platform::audio::ClientStreamInfo& output, const std::set<std::uint32_t>& monitorSources);

// Identifiers (application.id, else the process binary) of the applications
// recording a microphone right now, sorted; one entry per stream. Recordings
// of sink monitors are not microphones and do not count; streams without an
// identifier and the process `excludingPid` are left out.
QStringList processesCapturingInput(platform::audio::SoundServer& server, std::optional<qint64> excludingPid);

// Whether any application other than `excludingPid` is playing audio; a stream
// whose application cannot be identified counts as another application.
bool isAnyProcessRenderingOutput(platform::audio::SoundServer& server, std::optional<qint64> excludingPid);

}  // namespace capture::AudioDiagnostics
