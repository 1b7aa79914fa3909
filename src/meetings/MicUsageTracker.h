#pragma once
// The detector's two small records: which processes are recording a
// microphone, and which application each capturing process belongs to.
#include "meetings/AudioProcess.h"

#include <QString>

#include <map>
#include <optional>
#include <set>

namespace meetings {

struct MicUsageTracker {
    std::optional<QString> ownBundleID;
    std::set<ProcessKey> active;  // processes last seen recording

    // Updates `active`; true for a new start that counts: not our own
    // application (a process without a bundle id counts).
    bool observe(const ProcessKey& process, const QString& bundleID, bool isRunningInput);
};

struct CaptureOwnership {
    std::map<ProcessKey, QString> bundleByProcess;

    // Whether any capturing process belongs to the same application.
    bool isCapturing(const QString& bundleID) const;
};

}  // namespace meetings
