// Summaries of the stored notes and the titles taken from them: one summary
// per note at a time, the outcome landing by identifier wherever the note is
// when it comes; the titles redone from the summaries; the missing summaries
// made one after another.
#include "app/Library.h"
#include "app/LiveMeeting.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "llm/NoteTemplate.h"
#include "llm/Summarizer.h"
#include "llm/SummaryBackfill.h"
#include "llm/SummaryTitle.h"
#include "sessions/Session.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace app {

// The tasks that outlive a call: each holds the library weakly and stops, or
// applies nothing, once it is gone.
struct LibrarySummaryTasks {
    static QCoro::Task<> summarize(QPointer<Library> self, std::shared_ptr<llm::Summarizer> summarizer,
                                   SessionSnapshot note, std::optional<QString> guidance);
    static QCoro::Task<> backfill(QPointer<Library> self, QStringList ids, std::uint64_t pass);
};

QCoro::Task<> LibrarySummaryTasks::summarize(QPointer<Library> self, std::shared_ptr<llm::Summarizer> summarizer,
                                             SessionSnapshot note, std::optional<QString> guidance) {
    const QString id = note->id;
    // The summariser takes its own copy at once; holding the snapshot while
    // it works would make every edit of the note meanwhile copy it.
    QCoro::Task<llm::SummaryOutcome> pending = summarizer->summarize(*note, std::move(guidance));
    note.reset();
    const llm::SummaryOutcome outcome = co_await std::move(pending);
    if (!self) co_return;
    Library& library = *self;
    QSet<QString> summarizing = library.summarizingSessionIDs_;
    summarizing.remove(id);
    library.setSummarizingSessionIDs(std::move(summarizing));
    // Asked for again while this one ran: that request replaces this outcome.
    if (library.resummarizeRequested_.remove(id) && library.listed(id)) {
        library.generateSummary(id);
        co_return;
    }
    library.applySummary(outcome, id);
}

QCoro::Task<> LibrarySummaryTasks::backfill(QPointer<Library> self, QStringList ids, std::uint64_t pass) {
    core::Clock& clock = self->clock_;
    for (const QString& id : ids) {
        if (!self || self->backfillGeneration_ != pass) break;
        // Tested now: a summary may have come meanwhile.
        const sessions::Session* note = self->listed(id);
        if (note && llm::SummaryBackfill::isMissingSummary(*note)) {
            self->generateSummary(id);
            bool stale = false;
            while (self->summarizingSessionIDs_.contains(id)) {
                // On the application object, so the wake-up comes even when the
                // library is gone, and the task ends.
                co_await clock.sleep(Library::kBackfillPollMs, QCoreApplication::instance());
                if (!self || self->backfillGeneration_ != pass) {
                    stale = true;
                    break;
                }
            }
            if (stale) break;
        }
        // A note deleted or summarised meanwhile counts as handled.
        self->setBackfillRemaining(self->backfillRemaining_ - 1);
    }
    // A cancelled pass leaves the values to whoever cancelled it.
    if (self && self->backfillGeneration_ == pass) {
        self->setBackfillingSummaries(false);
        self->setBackfillRemaining(0);
    }
}

void Library::generateSummary(const QString& sessionID, SessionSnapshot fallback) {
    const std::shared_ptr<llm::Summarizer>& summarizer = summarizer_;
    if (!summarizer || !summarizer->isConfigured()) return;
    const bool isListed = rowOf(sessionID) >= 0;
    if (!isListed && !(isLive(sessionID) && fallback)) return;
    if (summarizingSessionIDs_.contains(sessionID)) {
        resummarizeRequested_.insert(sessionID);
        return;
    }
    QSet<QString> summarizing = summarizingSessionIDs_;
    summarizing.insert(sessionID);
    setSummarizingSessionIDs(std::move(summarizing));
    // A listed note's earlier failure goes as the new summary starts. The
    // summary is made of the note as it is now: a save still queued has the
    // same content, and every later save queues behind it.
    if (isListed) stampAndSave(sessionID, [](sessions::Session& s) { s.summaryError.reset(); });
    // The summary reads the lines: a note listed as its header is read whole now.
    SessionSnapshot note = isListed ? whole(sessionID) : std::move(fallback);
    if (!note) {
        QSet<QString> left = summarizingSessionIDs_;
        left.remove(sessionID);
        setSummarizingSessionIDs(std::move(left));
        return;
    }
    std::optional<QString> guidance;
    if (QString fragment = llm::NoteTemplate::resolve(note->templateID, templates_).promptFragment; !fragment.isEmpty())
        guidance = std::move(fragment);
    LibrarySummaryTasks::summarize(QPointer<Library>(this), summarizer, std::move(note), std::move(guidance));
}

void Library::applySummary(const llm::SummaryOutcome& outcome, const QString& id) {
    using Kind = llm::SummaryOutcome::Kind;
    // An empty transcript changes nothing, not even an error.
    if (outcome.kind == Kind::nothingToSummarize) return;
    // The reason only: the note's title and words stay out of the log.
    if (outcome.kind == Kind::failed)
        core::Log::summary().error(QStringLiteral("summary of ") + id + QStringLiteral(" failed: ") + outcome.text);
    std::optional<QString> title;
    const auto change = [&](sessions::Session& s) {
        if (outcome.kind == Kind::failed) {
            // An earlier summary stays.
            s.summaryError = outcome.text;
            return;
        }
        s.summary = outcome.text;
        s.summaryError.reset();
        if (title) s.title = *title;
    };
    // Recorded again meanwhile: the live note gets it, and its journal; the
    // store gets it when the meeting is finalised.
    if (isLive(id)) {
        LiveMeeting& live = *live_;
        if (outcome.kind == Kind::summary) title = llm::SummaryTitle::newTitle(*live.activeSession(), outcome.text);
        live.updateActiveSession(change);
        live.recordJournal();
        return;
    }
    const sessions::Session* note = listed(id);
    if (!note) return;  // deleted meanwhile
    if (outcome.kind == Kind::summary) {
        title = llm::SummaryTitle::newTitle(*note, outcome.text);
        if (title)
            core::Log::summary().emit(QStringLiteral("titled ") + id + QStringLiteral(" \"") + *title +
                                      QStringLiteral("\" from its summary"));
    }
    stampAndSave(id, change);
}

int Library::retitleFromSummaries() {
    const std::vector<llm::SummaryTitle::Candidate> candidates = llm::SummaryTitle::retitleCandidates(listedNotes());
    if (candidates.empty()) return 0;
    // The title stays the application's own (titleEdited false).
    for (const llm::SummaryTitle::Candidate& c : candidates)
        stampAndSave(c.id, [&](sessions::Session& s) { s.title = c.derived; });
    const int count = int(candidates.size());
    core::Log::summary().emit(QStringLiteral("named ") + QString::number(count) +
                              QStringLiteral(" meeting(s) from their summaries"));
    return count;
}

void Library::backfillMissingSummaries() {
    if (isBackfillingSummaries_) return;
    std::vector<llm::SummaryBackfill::Candidate> candidates = llm::SummaryBackfill::retryable(listedNotes());
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const llm::SummaryBackfill::Candidate& a, const llm::SummaryBackfill::Candidate& b) {
                         return a.startedAt < b.startedAt;
                     });
    if (candidates.empty()) return;
    QStringList ids;
    ids.reserve(qsizetype(candidates.size()));
    for (const llm::SummaryBackfill::Candidate& c : candidates) ids.append(c.id);
    const std::uint64_t pass = ++backfillGeneration_;
    setBackfillingSummaries(true);
    setBackfillRemaining(int(ids.size()));
    core::Log::summary().emit(QStringLiteral("backfilling ") + QString::number(ids.size()) +
                              QStringLiteral(" missing summar") +
                              (ids.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies")));
    LibrarySummaryTasks::backfill(QPointer<Library>(this), std::move(ids), pass);
}

void Library::cancelBackfill() {
    ++backfillGeneration_;
    setBackfillingSummaries(false);
    setBackfillRemaining(0);
}

}  // namespace app
