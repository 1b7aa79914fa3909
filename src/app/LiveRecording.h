#pragma once
// What one recording of the live meeting uses besides its observable values;
// the live meeting's own files share it.
#include "app/LiveMeeting.h"
#include "capture/LiveAudioLevels.h"
#include "capture/LiveEchoTracker.h"
#include "sessions/ActiveSessionJournal.h"

#include <QMetaObject>

#include <memory>
#include <optional>

namespace app {

struct LiveMeeting::Recording {
    capture::LiveAudioLevels audioLevels;
    // Input-device changes while recording.
    QMetaObject::Connection deviceSwitch;
    std::optional<std::optional<quint32>> followedDeviceID;
    std::shared_ptr<capture::ThemAudioStore> themAudio;
    capture::LiveEchoTracker echoTracker;
    sessions::JournalThrottle journalThrottle;
    // Writes the journal once a change it does not hold is kJournalLagMs old.
    std::optional<std::uint64_t> journalCatchUpTimer;
};

}  // namespace app
