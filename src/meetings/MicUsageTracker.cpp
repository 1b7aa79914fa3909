/*
 * Keeps the active set in step with what is observed and matches capturing processes to
 * applications, so that the engine can tell new starts and last stops.
 */
#include "meetings/MicUsageTracker.h"

#include "meetings/MeetingAppCatalog.h"

namespace meetings {

bool MicUsageTracker::observe(const ProcessKey& process, const QString& bundleID, bool isRunningInput) {
    if (!isRunningInput) {
        active.erase(process);
        return false;
    }
    // A process already in the set is no new start, so repeated observations return false.
    if (!active.insert(process).second) return false;
    return bundleID.isEmpty() || !ownBundleID || bundleID != *ownBundleID;
}

bool CaptureOwnership::isCapturing(const QString& bundleID) const {
    for (const auto& [process, owner] : bundleByProcess)
        if (MeetingAppCatalog::sameApp(owner, bundleID)) return true;
    return false;
}

}  // namespace meetings
