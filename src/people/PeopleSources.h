#pragma once
// Keeps the two outside sources of the people list fresh while a user is
// signed in, and publishes them: the company directory (fetched at sign-in
// and every six hours) and the accounts found by hashed address (linked 3 s
// after the people list's addresses change, retried while some stay
// unanswered). Results that arrive for an earlier request or an earlier user
// are dropped; at sign-out both caches forget the user before anything is read
// for the next one. Main thread; the two clients run on the people thread.
#include "core/Clock.h"
#include "people/AccountLinks.h"
#include "people/DirectoryRecords.h"
#include "people/OrgDirectoryClient.h"
#include "people/PeopleAccountLinker.h"
#include "people/PeopleThread.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class SleepWakeSignals;
}

namespace people {

// A wait that ends once: when its time is up (also when a wake from sleep
// finds its wall-clock deadline passed), when it is cancelled, or, with no
// time, when it is ended by hand. Awaited through `ended`.
class PeopleSourcesWait final : public QObject {
    Q_OBJECT
public:
    PeopleSourcesWait() = default;
    bool isEnded() const { return ended_; }
    bool wasCancelled() const { return cancelled_; }
    void end(bool cancelled);

Q_SIGNALS:
    void ended();

private:
    bool ended_ = false;
    bool cancelled_ = false;
};

// The two clients of the people sources, made and used on the people thread.
struct PeopleClients {
    std::shared_ptr<PeopleAccountLinker> linker;
    std::shared_ptr<OrgDirectoryClient> directory;
};

class PeopleSources final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kDirectoryIntervalMs = 21600000;
    static constexpr std::int64_t kLinkDebounceMs = 3000;
    static constexpr double kLinkFailureRetrySeconds = 600;

    // The clients are used on the people thread only from now on. `wake` may
    // be null (no wake re-check); it must outlive the sources.
    PeopleSources(std::shared_ptr<PeopleAccountLinker> linker, std::shared_ptr<OrgDirectoryClient> directoryClient,
                  core::Clock& clock, platform::SleepWakeSignals* wake = nullptr,
                  std::int64_t linkDebounceMs = kLinkDebounceMs,
                  double linkFailureRetrySeconds = kLinkFailureRetrySeconds, QObject* parent = nullptr);
    // The same, with the clients made on the people thread, so that reading
    // their cache files does not hold up the main thread either.
    PeopleSources(std::function<PeopleClients()> makeClients, core::Clock& clock,
                  platform::SleepWakeSignals* wake = nullptr, QObject* parent = nullptr);
    ~PeopleSources() override;

    // Over the maker's server with the account's token and this device's
    // identifier, the caches in the product folder, the system clock.
    static std::unique_ptr<PeopleSources> live();

    // Sorted by name (none counts as empty), then id, in plain text order.
    const DirectoryList& directory() const { return directory_; }
    const OrgDirectoryStatus& org() const { return org_; }
    const AccountLinks& accounts() const { return accounts_; }

    // The same user again changes nothing; another user is a sign-out first.
    void signedIn(const QString& userId);
    void signedOut();
    // One directory fetch for the current user.
    QCoro::Task<void> refreshDirectory();
    // Every address of the rebuilt people list, in list order.
    void peopleChanged(const QStringList& emails);
    // The organisation's directory portal; OrgError, "unavailable" without a
    // connected organisation.
    QCoro::Task<QUrl> portalLink();
    // Creates the organisation (or finds the existing one), refreshes the
    // directory and answers the portal's address. OrgError.
    QCoro::Task<QUrl> createOrg(QString name);

Q_SIGNALS:
    // Each after its value changed.
    void directoryChanged();
    void orgChanged();
    void accountsChanged();

private:
    struct Sorted {
        DirectoryList people;
        OrgDirectoryStatus status;
    };

    QCoro::Task<void> runDirectoryLoop(QString userId, std::uint64_t loop);
    QCoro::Task<void> linkAfter(std::shared_ptr<PeopleSourcesWait> wait);
    QCoro::Task<void> linkNow();
    QCoro::Task<void> forgetAfter(std::shared_ptr<PeopleSourcesWait> previous, std::shared_ptr<PeopleSourcesWait> done);
    // Waits for a pending forget; false when the sources went meanwhile.
    QCoro::Task<bool> afterForget();
    void apply(const Sorted& result, const QString& userId, std::uint64_t generation);
    std::shared_ptr<PeopleSourcesWait> startWait(std::int64_t ms);
    static void cancelWait(std::shared_ptr<PeopleSourcesWait>& wait);
    static Sorted sortedDirectory(const OrgDirectorySnapshot& snapshot);
    static QCoro::Task<Sorted> refreshSorted(std::shared_ptr<PeopleClients> clients, QString userId);
    void setDirectory(DirectoryList people);
    void setOrg(OrgDirectoryStatus org);
    void setAccounts(AccountLinks accounts);

    std::shared_ptr<PeopleClients> clients_;  // touched on the people thread only
    core::Clock& clock_;
    QPointer<platform::SleepWakeSignals> wake_;
    std::int64_t linkDebounceMs_;
    double linkFailureRetrySeconds_;
    PeopleThread thread_;

    DirectoryList directory_;
    OrgDirectoryStatus org_;
    AccountLinks accounts_;

    std::optional<QString> ownerUserId_;
    std::uint64_t directoryLoop_ = 0;  // the running loop's number; a new one stops the old
    std::shared_ptr<PeopleSourcesWait> loopWait_;
    std::shared_ptr<PeopleSourcesWait> linkWait_;
    std::shared_ptr<PeopleSourcesWait> retryWait_;
    QStringList lastLinkedEmails_;
    QStringList latestEmails_;
    std::uint64_t directoryGeneration_ = 0;
    std::uint64_t appliedGeneration_ = 0;
    std::uint64_t linkGeneration_ = 0;
    std::shared_ptr<PeopleSourcesWait> pendingForget_;
};

}  // namespace people
