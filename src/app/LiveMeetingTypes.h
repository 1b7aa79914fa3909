#pragma once
// The values of the live meeting that other parts and the views read.
#include "capture/CaptureStatus.h"
#include "capture/TrackTimeline.h"
#include "core/Date.h"
#include "sessions/Session.h"
#include "transcription/SttTypes.h"
#include "transcription/TranscriptionEngine.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace app {

using Track = sessions::Session::Track;
using TrackTexts = std::map<Track, QString>;
using TrackTimes = std::map<Track, double>;
using TrackSet = std::set<Track>;
using OptionalSystemAudioStatus = std::optional<capture::SystemAudioStatus>;
using OptionalSttEngine = std::optional<transcription::SttEngine>;
using OptionalEngine = std::optional<transcription::TranscriptionEngine>;

// The pending "Meeting ended?" prompt.
struct MeetingEndPrompt {
    core::Date firedAt;
    core::Date autoStopAt;
    QString sessionTitle;
    friend bool operator==(const MeetingEndPrompt&, const MeetingEndPrompt&) = default;
};
using OptionalMeetingEnd = std::optional<MeetingEndPrompt>;

// The end a resumed note had before it was reopened.
struct ResumeRestore {
    std::optional<core::Date> priorEndedAt;
    // Where the new part's far-end speaker numbers start: after every number
    // the note's far-end lines had when it was reopened.
    std::int64_t firstSpeakerId = 0;
};

// What the after-meeting work receives of a finished recording.
struct FinishedRecording {
    QString id;
    std::optional<QString> farEndFile;  // the far-end audio, now the receiver's
    capture::TrackTimeline timeline;
    bool reachedCap = false;  // retention stopped at the store's cap
    bool onDevice = true;
    bool resumed = false;
    std::int64_t firstSpeakerId = 0;  // see ResumeRestore
};

}  // namespace app
