#pragma once
// The names of a meeting's far-end speakers: the calendar's guesses, the
// language model's reading of what each speaker said, and the user's renames,
// acceptances and dismissals (a rename also teaches the voice memory). Also
// the order of the work after a meeting: diarization waited for at most
// 120 s, then the names from the transcript, then the summary. Main thread;
// every change lands by the session update rule.
#include "app/StateTypes.h"
#include "diagnostics/EvaluationRun.h"
#include "llm/SpeakerAttributionEval.h"
#include "sessions/Session.h"
#include "speakers/TranscriptAttribution.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <vector>

namespace account {
class AccountManager;
}
namespace core {
class Clock;
}

namespace app {

class Library;
class LiveMeeting;
class MeetingChat;
class NoteUpdates;
class People;
class Voices;

class SpeakerNames final : public QObject {
    Q_OBJECT

public:
    struct Services {
        core::Clock& clock;
        const account::AccountManager* account;  // none: nobody signed in
        NoteUpdates& notes;
        LiveMeeting& live;
        Library& library;
        const People& people;
        Voices& voices;
        const MeetingChat& chat;  // what the language model is asked through
    };
    explicit SpeakerNames(Services services);

    // ---- the user's names
    // Folds the calendar's guesses into the note (live or listed); saved or
    // journalled only when something changed.
    void attributeSpeakers(const QString& sessionID);
    // Names a speaker: every line of `speakerId` gets `name`, recorded as the
    // user's confirmed naming (the calendar's guesses for the others follow).
    // The reason a name is refused, and then nothing changes; none when it was
    // accepted. The voice memory learns the speaker (or forgets it) after every
    // accepted name, also when the note is gone.
    std::optional<QString> renameSpeaker(const QString& sessionID, std::int64_t speakerId, const QString& name);
    // Renames the speaker to its proposed name; a confirmed naming is no proposal.
    void acceptSpeakerSuggestion(const QString& sessionID, std::int64_t speakerId);
    // Moves the speaker's proposal to the dismissed list; saved either way.
    void dismissSpeakerSuggestion(const QString& sessionID, std::int64_t speakerId);

    // ---- names from the transcript
    static constexpr int kEvaluationLimit = 30;
    // Asks the language model who each unnamed far-end speaker is, with the
    // invitees (or the attendee names) as candidates, and lands the answer on
    // the note as it is when the answer comes, under its current speaker
    // numbers. Does nothing without `attributionAsk`, or with nothing to ask.
    QCoro::Task<> attributeFromTranscript(const QString& sessionID);
    // Lands a naming reply on `note`, asked about a note whose far-end lines
    // were `askedSegments`: remapped to the current numbers, reconciled with
    // the voice namings, merged, and counted in an "[end] Names:" line.
    static void applyNamingReply(sessions::Session& note, const QString& reply,
                                 const speakers::TranscriptAttribution::Request& request,
                                 const std::vector<sessions::Session::Segment>& askedSegments);

    // The developer evaluation of the naming, over at most `limit` stored
    // notes worth it (never the live one); none without `attributionAsk`.
    struct AttributionEval {
        llm::SpeakerAttributionEval eval;
        std::vector<sessions::Session> sessions;
    };
    std::optional<AttributionEval> makeAttributionEval(int limit) const;
    // What the developer window runs: the evaluation over at most 30 notes.
    diagnostics::EvaluationSource attributionEvalSource();

    // ---- after a meeting
    static constexpr std::int64_t kDiarizationWaitMs = 120000;
    // The stored note `finished` was just handed to the after-meeting work,
    // which gave `diarizing`: the calendar's guesses now; then, with a
    // language model, the names from the transcript once the diarization ends
    // (at most 120 s later) and only then the summary; without one the
    // summary at once.
    void afterMeeting(const SessionSnapshot& finished, std::optional<QFuture<void>> diarizing);
    // Returns when `work` finishes, `ms` have passed on `clock` or `owner`
    // goes, whichever comes first; the work is not stopped by either.
    static QCoro::Task<> awaitAtMost(core::Clock& clock, std::int64_t ms, QFuture<void> work, QObject* owner);

private:
    // The note with its whole transcript, live or listed; none when there is none.
    SessionSnapshot wholeSession(const QString& id) const;
    std::optional<QString> selfName() const;
    static QCoro::Task<> namesThenSummary(QPointer<SpeakerNames> state, QString id,
                                          std::optional<QFuture<void>> diarizing, SessionSnapshot fallback);
    static QCoro::Task<> askForNames(QPointer<SpeakerNames> state, QString id);

    Services services_;
};

}  // namespace app
