/*
 * Keeps the directory, its status and the account links current for the signed-in user and signals
 * their changes. signedIn() starts a loop that applies the cached directory, then refreshes it and
 * asks for the links again at each interval; peopleChanged() asks for links after a debounce. The
 * clients are called in jobs on the people thread, whose results come back to the coroutines here.
 * Counters and the user id are compared after the waits, to drop results that were overtaken.
 * signedOut() empties the values and queues a forget, which later directory and link work waits
 * for.
 */
#include "people/PeopleSources.h"

#include "core/Text.h"
#include "platform/SleepWakeSignals.h"
#include "server/SyncTransport.h"
#include "sessions/FileSessionStore.h"
#include "sessions/SessionStore.h"

#include <QDir>

#include <QCoroSignal>

#include <algorithm>

namespace people {

void PeopleSourcesWait::end(bool cancelled) {
    // The timer, a wake-up and a cancel may all try to end the same wait; the first one decides.
    // Both flags are set before the signal, as those who resume on it read them.
    if (ended_) return;
    ended_ = true;
    cancelled_ = cancelled;
    Q_EMIT ended();
}

PeopleSources::PeopleSources(std::shared_ptr<PeopleAccountLinker> linker,
                             std::shared_ptr<OrgDirectoryClient> directoryClient, core::Clock& clock,
                             platform::SleepWakeSignals* wake, std::int64_t linkDebounceMs,
                             double linkFailureRetrySeconds, QObject* parent)
    : QObject(parent),
      clients_(std::make_shared<PeopleClients>(PeopleClients{std::move(linker), std::move(directoryClient)})),
      clock_(clock),
      wake_(wake),
      linkDebounceMs_(linkDebounceMs),
      linkFailureRetrySeconds_(linkFailureRetrySeconds) {}

// The holder of the clients stays empty until the job below fills it on the people thread. Jobs
// capture the holder rather than the clients in it, and so find them once they are made.
PeopleSources::PeopleSources(std::function<PeopleClients()> makeClients, core::Clock& clock,
                             platform::SleepWakeSignals* wake, QObject* parent)
    : QObject(parent),
      clients_(std::make_shared<PeopleClients>()),
      clock_(clock),
      wake_(wake),
      linkDebounceMs_(kLinkDebounceMs),
      linkFailureRetrySeconds_(kLinkFailureRetrySeconds) {
    // The first job of the thread: every later one finds the clients made.
    const std::function<void()> make = [clients = clients_, makeClients = std::move(makeClients)] {
        *clients = makeClients();
    };
    thread_.call<void>(make);
}

PeopleSources::~PeopleSources() {
    // The loop and the link runs end as their waits do, touching nothing.
    ++directoryLoop_;
    // QObject clears the QPointer guards only in its own destructor, after this body. A coroutine
    // resumed by the cancelling below therefore has to be stopped by the counters, the missing
    // owner or the cancelled flag.
    ++linkGeneration_;
    ownerUserId_.reset();
    for (auto* wait : {&loopWait_, &linkWait_, &retryWait_}) cancelWait(*wait);
}

std::unique_ptr<PeopleSources> PeopleSources::live() {
    const QDir folder(sessions::SessionStore::applicationFolder(sessions::FileSessionStore::defaultBaseDirectory()));
    const QString linksPath = folder.filePath(QString::fromLatin1(FileAccountLinkStore::kFileName));
    const QString directoryPath = folder.filePath(QString::fromLatin1(FileOrgDirectoryStore::kFileName));
    core::Clock& clock = core::Clock::system();
    // Only the paths are worked out by the caller; the transport, shared by both clients, and the
    // clients themselves are made when this runs.
    std::function<PeopleClients()> makeClients = [linksPath, directoryPath, &clock] {
        auto transport =
            std::make_shared<const server::TokenServerSyncTransport>(server::TokenServerSyncTransport::standard());
        return PeopleClients{
            std::make_shared<PeopleAccountLinker>(transport, std::make_shared<FileAccountLinkStore>(linksPath), clock),
            std::make_shared<OrgDirectoryClient>(transport, std::make_shared<FileOrgDirectoryStore>(directoryPath))};
    };
    return std::make_unique<PeopleSources>(std::move(makeClients), clock, &platform::SleepWakeSignals::shared());
}

// ---- waits

std::shared_ptr<PeopleSourcesWait> PeopleSources::startWait(std::int64_t ms) {
    auto wait = std::make_shared<PeopleSourcesWait>();
    const core::Date deadline = clock_.now().addingSeconds(double(ms) / 1000.0);
    // The connections capture the plain pointer: a shared one, held by a connection of the wait
    // itself, would keep the wait alive for good.
    PeopleSourcesWait* raw = wait.get();
    const core::Clock::TimerId timer = clock_.schedule(ms, raw, [raw] { raw->end(false); });
    connect(raw, &PeopleSourcesWait::ended, raw, [this, raw, timer] {
        if (raw->wasCancelled()) clock_.cancel(timer);
    });
    // The clock's waits do not count time asleep: a deadline passed during
    // the sleep ends the wait at wake-up.
    if (wake_)
        connect(wake_.data(), &platform::SleepWakeSignals::didWake, raw, [this, raw, deadline] {
            if (clock_.now() >= deadline) raw->end(false);
        });
    return wait;
}

void PeopleSources::cancelWait(std::shared_ptr<PeopleSourcesWait>& wait) {
    // Ended before it is let go, so that a coroutine awaiting it resumes instead of hanging. The
    // coroutines hold the wait themselves, so the reset does not destroy it under them.
    if (wait) wait->end(true);
    wait.reset();
}

QCoro::Task<bool> PeopleSources::afterForget() {
    // A copy, since another sign-out may replace the member during the wait.
    std::shared_ptr<PeopleSourcesWait> forget = pendingForget_;
    if (!forget || forget->isEnded()) co_return true;
    QPointer<PeopleSources> self(this);
    co_await qCoro(forget.get(), &PeopleSourcesWait::ended);
    // True says only that this object still exists. The user may have changed meanwhile, so
    // callers compare the loop number or the user again.
    co_return bool(self);
}

// ---- published values

void PeopleSources::setDirectory(DirectoryList people) {
    // An equal list signals nothing, so a refresh that brings no news does not disturb the
    // listeners. The two setters below do the same.
    if (people == directory_) return;
    directory_ = std::move(people);
    Q_EMIT directoryChanged();
}

void PeopleSources::setOrg(OrgDirectoryStatus org) {
    if (org == org_) return;
    org_ = std::move(org);
    Q_EMIT orgChanged();
}

void PeopleSources::setAccounts(AccountLinks accounts) {
    if (accounts == accounts_) return;
    accounts_ = std::move(accounts);
    Q_EMIT accountsChanged();
}

// ---- the directory

PeopleSources::Sorted PeopleSources::sortedDirectory(const OrgDirectorySnapshot& snapshot) {
    Sorted sorted{snapshot.cache.people.values(), snapshot.status};
    std::sort(sorted.people.begin(), sorted.people.end(), [](const DirectoryPerson& a, const DirectoryPerson& b) {
        static const QString none;
        const QString& an = a.name ? *a.name : none;
        const QString& bn = b.name ? *b.name : none;
        // Canonically equivalent names are equal names.
        if (core::text::plainLess(an, bn)) return true;
        if (core::text::plainLess(bn, an)) return false;
        // The id settles equal names, so that the order does not hang on that of the cache's
        // values and a mere reordering does not look like a change to setDirectory().
        return core::text::plainLess(a.id, b.id);
    });
    return sorted;
}

void PeopleSources::signedIn(const QString& userId) {
    if (ownerUserId_ == userId) return;
    // Another user's values are emptied and their forget is queued before the new loop starts,
    // which then waits for that forget.
    if (ownerUserId_) signedOut();
    ownerUserId_ = userId;
    runDirectoryLoop(userId, ++directoryLoop_);
}

// The user id is taken by value because the coroutine outlives the call that starts it.
QCoro::Task<void> PeopleSources::runDirectoryLoop(QString userId, std::uint64_t loop) {
    QPointer<PeopleSources> self(this);
    if (!co_await afterForget() || directoryLoop_ != loop) co_return;
    const std::uint64_t generation = ++directoryGeneration_;
    const std::function<Sorted()> readCached = [clients = clients_, userId] {
        return sortedDirectory(clients->directory->cached(userId));
    };
    QCoro::Task<Sorted> pendingCached = thread_.call<Sorted>(readCached);
    std::optional<Sorted> cached;
    try {
        cached = co_await pendingCached;
    } catch (const std::exception&) {
        co_return;  // the people thread has ended
    }
    if (!self || directoryLoop_ != loop) co_return;
    apply(*cached, userId, generation);
    for (;;) {
        QCoro::Task<void> refreshing = refreshDirectory();
        co_await refreshing;
        if (!self || directoryLoop_ != loop) co_return;
        // Without this, peopleChanged() would dismiss the unchanged list as already linked, and
        // links would not be renewed at each interval.
        lastLinkedEmails_.clear();
        peopleChanged(latestEmails_);
        std::shared_ptr<PeopleSourcesWait> wait = startWait(kDirectoryIntervalMs);
        // The member lets signedOut() cancel the wait; the local copy keeps it alive for the check
        // of its cancelled flag after the member is reset.
        loopWait_ = wait;
        co_await qCoro(wait.get(), &PeopleSourcesWait::ended);
        if (!self || wait->wasCancelled() || directoryLoop_ != loop) co_return;
    }
}

QCoro::Task<void> PeopleSources::refreshDirectory() {
    if (!ownerUserId_) co_return;
    const QString userId = *ownerUserId_;
    QPointer<PeopleSources> self(this);
    if (!co_await afterForget() || ownerUserId_ != userId) co_return;
    // Numbered when the request starts, not when it ends, so that apply() can tell which of two
    // overlapping reads is the newer.
    const std::uint64_t generation = ++directoryGeneration_;
    // The sort of a large directory stays off the main thread too.
    const std::function<QCoro::Task<Sorted>()> job = [clients = clients_, userId] {
        return refreshSorted(clients, userId);
    };
    QCoro::Task<Sorted> pending = thread_.run<Sorted>(job);
    std::optional<Sorted> refreshed;
    try {
        refreshed = co_await pending;
    } catch (const std::exception&) {
        co_return;  // the people thread has ended
    }
    if (!self) co_return;
    apply(*refreshed, userId, generation);
}

QCoro::Task<PeopleSources::Sorted> PeopleSources::refreshSorted(std::shared_ptr<PeopleClients> clients,
                                                                QString userId) {
    // The arguments are held by value in the coroutine, so the clients stay alive while the
    // refresh is awaited.
    co_return sortedDirectory(co_await clients->directory->refresh(std::move(userId)));
}

void PeopleSources::apply(const Sorted& result, const QString& userId, std::uint64_t generation) {
    // If refresh 6 has been applied and refresh 5 answers late, 5 <= 6 and the older result is
    // dropped.
    if (ownerUserId_ != userId || generation <= appliedGeneration_) return;
    appliedGeneration_ = generation;
    setDirectory(result.people);
    // An unknown status leaves the last one standing, though the people are replaced all the same.
    if (result.status.kind != OrgDirectoryStatus::Kind::unknown) setOrg(result.status);
}

void PeopleSources::signedOut() {
    ++directoryLoop_;
    for (auto* wait : {&loopWait_, &linkWait_, &retryWait_}) cancelWait(*wait);
    ownerUserId_.reset();
    lastLinkedEmails_.clear();
    latestEmails_.clear();
    ++linkGeneration_;
    setDirectory({});
    setOrg(OrgDirectoryStatus::unknown());
    setAccounts({});
    // A forget still running is handed on, so that forgets follow one another. The new wait is in
    // place before the forget starts, so work begun from now on waits for the latest one.
    std::shared_ptr<PeopleSourcesWait> previous = pendingForget_;
    pendingForget_ = std::make_shared<PeopleSourcesWait>();
    forgetAfter(std::move(previous), pendingForget_);
}

QCoro::Task<void> PeopleSources::forgetAfter(std::shared_ptr<PeopleSourcesWait> previous,
                                             std::shared_ptr<PeopleSourcesWait> done) {
    if (previous && !previous->isEnded()) co_await qCoro(previous.get(), &PeopleSourcesWait::ended);
    const std::function<void()> job = [clients = clients_] {
        clients->linker->forget();
        clients->directory->forget();
    };
    QCoro::Task<void> pending = thread_.call<void>(job);
    try {
        co_await pending;
    } catch (const std::exception&) {
        // The people thread has ended: nothing is waiting for the forget any more.
    }
    // Reached after an exception as well; otherwise whoever waits in afterForget() would never
    // resume.
    done->end(false);
}

// ---- account links

void PeopleSources::peopleChanged(const QStringList& emails) {
    // Remembered even while nobody is signed in, because the directory loop passes this list in
    // again after its first refresh.
    latestEmails_ = emails;
    if (!ownerUserId_ || emails.isEmpty() || emails == lastLinkedEmails_) return;
    // Each change starts the debounce anew, so a burst of changes leads to one request, made after
    // the last of them.
    cancelWait(linkWait_);
    linkWait_ = startWait(linkDebounceMs_);
    linkAfter(linkWait_);
}

QCoro::Task<void> PeopleSources::linkAfter(std::shared_ptr<PeopleSourcesWait> wait) {
    QPointer<PeopleSources> self(this);
    // A wait that has already ended will not signal again, so awaiting it would hang.
    if (!wait->isEnded()) co_await qCoro(wait.get(), &PeopleSourcesWait::ended);
    if (!self || wait->wasCancelled()) co_return;
    QCoro::Task<void> linking = linkNow();
    co_await linking;
}

QCoro::Task<void> PeopleSources::linkNow() {
    if (!ownerUserId_) co_return;
    const QString userId = *ownerUserId_;
    QPointer<PeopleSources> self(this);
    if (!co_await afterForget() || ownerUserId_ != userId) co_return;
    // Read only after the wait for the forget, so that changes made meanwhile are included.
    const QStringList emails = latestEmails_;
    if (emails.isEmpty()) co_return;
    const std::uint64_t generation = ++linkGeneration_;
    // Noted before the answer arrives, so that the same list reported again during the request
    // does not start another.
    lastLinkedEmails_ = emails;
    const std::function<QCoro::Task<AccountLinks>()> job = [clients = clients_, emails, userId] {
        return clients->linker->link(emails, userId);
    };
    QCoro::Task<AccountLinks> pendingLinks = thread_.run<AccountLinks>(job);
    AccountLinks links;
    try {
        links = co_await pendingLinks;
    } catch (const std::exception&) {
        co_return;  // the people thread has ended
    }
    if (!self || ownerUserId_ != userId || linkGeneration_ != generation) co_return;
    setAccounts(links);
    cancelWait(retryWait_);
    const double fallback = linkFailureRetrySeconds_;
    const std::function<std::optional<double>()> askDelay = [clients = clients_, fallback] {
        return clients->linker->retryDelay(fallback);
    };
    QCoro::Task<std::optional<double>> pendingDelay = thread_.call<std::optional<double>>(askDelay);
    std::optional<double> delay;
    try {
        delay = co_await pendingDelay;
    } catch (const std::exception&) {
        co_return;  // the people thread has ended
    }
    // No delay means there is nothing to retry, and the list stays marked as linked.
    if (!self || !delay || ownerUserId_ != userId) co_return;
    lastLinkedEmails_.clear();
    // Another run may have set a retry while the delay was being asked for; cancelling it leaves
    // only one pending.
    cancelWait(retryWait_);
    // The delay is in seconds and the wait in milliseconds: 2.5 becomes 2500.
    retryWait_ = startWait(std::int64_t(*delay * 1000.0));
    linkAfter(retryWait_);
}

// ---- the settings

QCoro::Task<QUrl> PeopleSources::portalLink() {
    // The link needs the id of a connected organisation; without one the caller gets this error
    // when awaiting the task. Errors of the job reach the caller in the same way.
    if (org_.kind != OrgDirectoryStatus::Kind::connected || !org_.org)
        throw OrgDirectoryClient::OrgError::unavailable();
    const QString orgId = org_.org->id;
    const std::function<QCoro::Task<QUrl>()> job = [clients = clients_, orgId] {
        return clients->directory->portalLink(orgId);
    };
    QCoro::Task<QUrl> pending = thread_.run<QUrl>(job);
    co_return co_await pending;
}

QCoro::Task<QUrl> PeopleSources::createOrg(QString name) {
    QPointer<PeopleSources> self(this);
    const std::function<QCoro::Task<QString>()> create = [clients = clients_, name] {
        return clients->directory->createOrg(name);
    };
    QCoro::Task<QString> pendingCreate = thread_.run<QString>(create);
    // The portal link needs the new id, so the two jobs run one after the other; if the second
    // fails, the organisation has been created nonetheless.
    const QString orgId = co_await pendingCreate;
    const std::function<QCoro::Task<QUrl>()> link = [clients = clients_, orgId] {
        return clients->directory->portalLink(orgId);
    };
    QCoro::Task<QUrl> pendingLink = thread_.run<QUrl>(link);
    const QUrl portal = co_await pendingLink;
    // The refresh comes before the return, so the status has been asked for again by the time the
    // caller gets the link. If this object is gone, the link is still returned.
    if (self) {
        QCoro::Task<void> refreshing = refreshDirectory();
        co_await refreshing;
    }
    co_return portal;
}

}  // namespace people

#include "moc_PeopleSources.cpp"
