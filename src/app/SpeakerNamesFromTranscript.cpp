// Names from what was said, and the order of the work after a meeting: the
// language model is asked once per finished meeting, after the diarization
// (or 120 s), and before the summary, so the summary already has the names.
#include "account/AccountManager.h"
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "app/MeetingChat.h"
#include "app/NoteUpdates.h"
#include "app/People.h"
#include "app/SpeakerNames.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/OnThreadPool.h"
#include "llm/AttestedChatService.h"
#include "llm/AttributionEvalRun.h"
#include "people/PeopleDirectory.h"
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/VoiceMatcher.h"

#include <QFutureWatcher>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace app {

using NamingRules = sessions::SpeakerAttributionRules;
using speakers::TranscriptAttribution;

// The two arrivals of one bounded wait share this. Both land on the main
// thread, so a plain flag is enough: the first resumes the waiting task.
struct AfterMeetingWaitGate {
    bool claimed = false;
    std::coroutine_handle<> waiter;

    void take() {
        if (claimed) return;
        claimed = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }
    // A plain pointer, so the awaiter stays trivial to destroy (GCC may
    // destroy a co_await operand twice); the waiting frame keeps the gate.
    struct Awaiter {
        AfterMeetingWaitGate* gate;
        bool await_ready() const noexcept { return gate->claimed; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const noexcept {}
    };
};

QCoro::Task<> SpeakerNames::awaitAtMost(core::Clock& clock, std::int64_t ms, QFuture<void> work, QObject* owner) {
    auto gate = std::make_shared<AfterMeetingWaitGate>();
    clock.schedule(ms, owner, [gate] { gate->take(); });
    // Holds the gate until it reports, which may be long after the wait is over.
    auto* watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, gate] {
        watcher->deleteLater();
        gate->take();
    });
    // The owner going ends the wait at once: neither the time-out nor the work
    // may come before the program ends, and the waiting task must not outlive
    // it. Emitted once the owner's guards read null, so the task sees it gone.
    QObject::connect(owner, &QObject::destroyed, watcher, [gate] { gate->take(); });
    watcher->setFuture(std::move(work));
    co_await AfterMeetingWaitGate::Awaiter{gate.get()};
}

// ---- after a meeting

void SpeakerNames::afterMeeting(const SessionSnapshot& finished, std::optional<QFuture<void>> diarizing) {
    const QString id = finished->id;
    attributeSpeakers(id);
    if (!services_.chat.attributionAsk()) {
        // Nothing names the speakers from the transcript: the summary comes at once.
        services_.library.generateSummary(id);
        return;
    }
    SessionSnapshot fallback = services_.library.session(id);
    if (!fallback) fallback = finished;
    namesThenSummary(QPointer<SpeakerNames>(this), id, std::move(diarizing), std::move(fallback));
}

QCoro::Task<> SpeakerNames::namesThenSummary(QPointer<SpeakerNames> state, QString id,
                                             std::optional<QFuture<void>> diarizing, SessionSnapshot fallback) {
    if (diarizing && state)
        co_await awaitAtMost(state->services_.clock, kDiarizationWaitMs, std::move(*diarizing), state.data());
    if (!state) co_return;
    co_await askForNames(state, id);
    if (!state) co_return;
    state->services_.library.generateSummary(id, std::move(fallback));
}

// ---- names from the transcript

std::optional<QString> SpeakerNames::selfName() const {
    const account::AccountManager* account = services_.account;
    if (!account || !account->isSignedIn() || !account->state().user) return std::nullopt;
    return account->state().user->name;
}

QCoro::Task<> SpeakerNames::attributeFromTranscript(const QString& sessionID) {
    return askForNames(QPointer<SpeakerNames>(this), sessionID);
}

QCoro::Task<> SpeakerNames::askForNames(QPointer<SpeakerNames> state, QString id) {
    if (!state || !state->services_.chat.attributionAsk()) co_return;
    // The note as it is now, a copy of its own: the question over a long
    // transcript takes longer than a frame to write, so it is written on a
    // pool thread while the note may change here.
    std::shared_ptr<const sessions::Session> asked;
    std::vector<sessions::Participant> candidates;
    bool fromInvite = true;
    std::map<QString, QString> roles;
    {
        const SessionSnapshot note = state->services_.notes.wholeSession(id);
        if (!note) co_return;
        candidates = note->participants;
        if (candidates.empty()) {
            for (const QString& attendee : note->attendees) {
                sessions::Participant p;
                p.name = attendee;
                p.role = sessions::Participant::Role::attendee;
                candidates.push_back(std::move(p));
            }
        }
        // Without invitees, the people met lately and the user's colleagues.
        const people::PersonList& known = state->services_.people.people();
        if (candidates.empty()) {
            std::optional<QString> selfDepartment;
            for (const people::Person& person : known)
                if (person.isSelf) {
                    selfDepartment = person.department;
                    break;
                }
            candidates =
                people::PeopleDirectory::fallbackCandidates(known, state->services_.notes.sessionsIncludingLive(), id,
                                                            selfDepartment, state->services_.clock.now());
            fromInvite = false;
        }
        if (candidates.empty()) co_return;
        const QHash<QString, QString> byEmail = people::PeopleDirectory::roles(known);
        for (auto it = byEmail.cbegin(); it != byEmail.cend(); ++it) roles.emplace(it.key(), it.value());
        asked = std::make_shared<const sessions::Session>(*note);
    }
    QFuture<std::optional<TranscriptAttribution::Request>> writing =
        core::onThreadPool([asked, candidates = std::move(candidates), selfName = state->selfName(),
                            roles = std::move(roles), fromInvite] {
            // Invitees and attendee names both come from the invite.
            return TranscriptAttribution::request(*asked, candidates, selfName, roles, fromInvite);
        });
    const std::optional<TranscriptAttribution::Request> request = co_await writing;
    if (!state || !request) co_return;

    const MeetingChat::AttributionAsk ask = state->services_.chat.attributionAsk();
    QString reply;
    std::exception_ptr failure;
    try {
        reply = co_await ask(llm::SpeakerAttributionEval::chatRequest(state->services_.chat.attributionModel(),
                                                                      request->system, request->user));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!state) co_return;
    if (failure) {
        // Only the service's short reason: never the prompt, the excerpts or the reply.
        const QString reason = llm::AttestedChatService::shortReason(failure);
        core::Log::summary().emit(QStringLiteral("speaker naming failed: ") + reason);
        state->services_.notes.updateStoredSession(id, [&reason](sessions::Session& s) {
            s.diagnostics.append(QStringLiteral("[end] Names: couldn't ask \u2014 ") + reason);
        });
        co_return;
    }
    state->services_.notes.updateStoredSession(
        id, [&](sessions::Session& note) { SpeakerNames::applyNamingReply(note, reply, *request, asked->segments); });
}

void SpeakerNames::applyNamingReply(sessions::Session& note, const QString& reply,
                                    const TranscriptAttribution::Request& request,
                                    const std::vector<sessions::Session::Segment>& askedSegments) {
    // Diarized again meanwhile: the answer follows its speakers to their new numbers.
    const NamingRules::ClusterMapping mapping = NamingRules::clusterMapping(askedSegments, note.segments);
    NamingRules::Attributions kept;
    for (sessions::SpeakerAttribution a : TranscriptAttribution::attributions(reply, request, note)) {
        const auto to = mapping.find(a.speakerId);
        if (to == mapping.end()) continue;
        a.speakerId = to->second;
        kept.push_back(std::move(a));
    }
    const speakers::VoiceMatcher::Arbitration arbitration =
        speakers::VoiceMatcher::arbitrate(kept, note.speakerAttributions);
    NamingRules::merge(arbitration.demotions, note.speakerAttributions, note.dismissedAttributions, note.segments);
    NamingRules::merge(arbitration.proposals, note.speakerAttributions, note.dismissedAttributions, note.segments);
    NamingRules::merge(NamingRules::structural(note), note.speakerAttributions, note.dismissedAttributions,
                       note.segments);
    const auto named = std::count_if(kept.cbegin(), kept.cend(), [](const sessions::SpeakerAttribution& a) {
        return a.state == sessions::SpeakerAttribution::State::automatic;
    });
    note.diagnostics.append(QStringLiteral("[end] Names: %1 named, %2 suggested from the transcript")
                                .arg(named)
                                .arg(qsizetype(kept.size()) - named));
}

// ---- the developer evaluation

std::optional<SpeakerNames::AttributionEval> SpeakerNames::makeAttributionEval(int limit) const {
    const MeetingChat::AttributionAsk ask = services_.chat.attributionAsk();
    if (!ask) return std::nullopt;
    const SessionSnapshot& live = services_.live.activeSession();
    std::vector<sessions::Session> stored;
    for (const SessionSnapshot& listed : services_.library.sessions()) {
        if (live && listed->id == live->id) continue;
        // Without someone to name the speakers after, a note is never eligible: not copied.
        if (listed->participants.empty() && listed->attendees.isEmpty()) continue;
        if (const SessionSnapshot whole = wholeSession(listed->id)) stored.push_back(*whole);
    }
    llm::SpeakerAttributionEval eval(
        [ask](QString, llm::ChatCompletionRequest request) { return ask(std::move(request)); },
        services_.chat.attributionModel(), selfName());
    return AttributionEval{std::move(eval), llm::SpeakerAttributionEval::eligible(stored, limit)};
}

diagnostics::EvaluationSource SpeakerNames::attributionEvalSource() {
    QPointer<SpeakerNames> state(this);
    return [state]() -> std::optional<diagnostics::EvaluationRun> {
        if (!state) return std::nullopt;
        std::optional<AttributionEval> made = state->makeAttributionEval(kEvaluationLimit);
        if (!made) return std::nullopt;
        return llm::attributionEvalRun(std::move(made->eval), std::move(made->sessions));
    };
}

}  // namespace app
