#pragma once
// The far-end speakers' numbers. While a meeting records on this computer,
// passes over the last 20 minutes of retained far-end audio number the live
// note's far-end lines. Once the note is stored, the whole retained recording
// is diarized in windows, the lines relabelled (names carried to the new
// numbers), the outcome written to the note's diagnostics, and the voices
// handed to the voice memory; the far-end file is deleted on every path.
// Main thread; the diarizer, the window reads, the stitching, a stored note's
// relabelling and the file's deletion work off it.
#include "app/LiveMeetingTypes.h"
#include "speakers/SpeakerOverlap.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace core {
class Clock;
}
namespace sessions {
struct Session;
}
namespace speakers {
class PostHocDiarizer;
}

namespace app {

class LiveMeeting;
class NoteUpdates;
class Voices;
// One live loop's state, shared by its task and its owner: the cancel token a
// QCoro task cannot be given from outside, and the turn's sleep it cuts short.
struct LiveDiarizationLoop;

class Diarization final : public QObject {
    Q_OBJECT

public:
    struct Services {
        core::Clock& clock;
        NoteUpdates& notes;
        LiveMeeting& live;
        Voices& voices;
        std::shared_ptr<speakers::PostHocDiarizer> diarizer;
    };
    explicit Diarization(Services services);
    ~Diarization() override;  // ends the live loop

    // ---- during the meeting
    static constexpr std::int64_t kTurnMs = 3000;
    static constexpr double kMinimumRetainedSeconds = 12;
    static constexpr double kWindowSeconds = 1200;
    static constexpr double kSpacingFactor = 0.006;
    static constexpr double kSpacingDivisor = 1.0 / 12.0;
    static constexpr double kShortestSpacingSeconds = 20;
    static constexpr double kLongestSpacingSeconds = 600;
    // How long after a pass began the next one is due, with `retainedSeconds`
    // of far-end audio kept: 0.072 s per second of the window, 20 s to 600 s.
    static double passSpacing(double retainedSeconds);

    // Ends the running loop and starts one for the live note `sessionID`:
    // every 3 s it checks whether a pass is due and runs it, until it is
    // cancelled, the far-end audio is gone or the state object is.
    void startLiveDiarization(const QString& sessionID);
    // A loop asleep ends at once; a pass under way changes nothing when it lands.
    void cancelLiveDiarization();
    // The running loop's state; none when no loop runs. Its task holds it until it ends.
    const std::shared_ptr<LiveDiarizationLoop>& liveDiarizationLoop() const { return liveLoop_; }

    // ---- after the meeting
    // What finalisation hands over once the note is stored. Ends the live
    // loop; diarizes the retained audio in windows on this computer, or after
    // the cloud service (which numbered the speakers) embeds the voices only.
    // The handle of the work, which runs to its end whether or not anyone
    // waits; none when there is nothing to do (no far-end file, or cloud
    // speakers with the voice memory off), the file being deleted already.
    std::optional<QFuture<void>> diarizeFinishedSession(const FinishedRecording& recording);
    // Relabels a note's far-end lines with `spans` on the session clock,
    // numbered from `firstSpeakerId`: namings carried to the new numbers, the
    // calendar's guess applied again, and the result and cluster lines in its
    // diagnostics. Whether a line changed; a relabelling that changes none
    // changes nothing. Pure: the after-meeting work runs it off the main thread.
    static bool relabel(sessions::Session& note, const std::vector<speakers::Span>& spans,
                        std::int64_t firstSpeakerId = 0);
    // Says in the note's diagnostics why it got no speaker numbers.
    void noteNoSpeakers(const QString& sessionID);

private:
    friend struct DiarizationTasks;
    // A live pass's spans on the session clock, applied to the live note while
    // it is still `sessionID`.
    void relabelLiveNote(const QString& sessionID, const std::vector<speakers::Span>& spans,
                         std::int64_t firstSpeakerId);

    Services services_;
    std::shared_ptr<LiveDiarizationLoop> liveLoop_;
};

}  // namespace app
