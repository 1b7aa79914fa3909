#pragma once
// Finds which addresses of the people list hold an account on Quillmere. Only
// the SHA-256 of each normalised address leaves the computer; every answer, an
// account or none, is kept for a day in the per-user cache, so an address is
// asked about at most once a day. Not thread-safe: the people sources call it
// on the people thread only.
#include "core/Clock.h"
#include "people/AccountLinks.h"
#include "server/SyncTransport.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace people {

class PeopleAccountLinker {
public:
    static constexpr int kBatchSize = 500;
    static constexpr double kAnswerLifetimeSeconds = 86400;
    static constexpr double kQuietSeconds = 60;

    PeopleAccountLinker(std::shared_ptr<const server::SyncTransport> transport, std::shared_ptr<AccountLinkStore> store,
                        core::Clock& clock);

    // The accounts of the given addresses (any form) by normalised address,
    // from answers asked for now or kept. Never fails.
    QCoro::Task<AccountLinks> link(QStringList emails, QString ownerUserId);
    // Seconds until another link() is worth making; none when the last one
    // left nothing unanswered.
    std::optional<double> retryDelay(double fallback);
    // Drops everything known about the current user, and saves that.
    void forget();

    const AccountLinkCache& cache() const { return cache_; }
    std::optional<core::Date> quietUntil() const { return quietUntil_; }

    // Trimmed and lower-cased (independent of the locale); none without "@".
    static std::optional<QString> normalized(const QString& email);
    // SHA-256 of the text's UTF-8 as 64 lower-case hex digits.
    static QString hash(const QString& normalizedEmail);
    // The accounts of a reply body by lower-cased hash; nothing readable gives none.
    static QHash<QString, QuillmereAccount> matches(const QString& body);

private:
    QCoro::Task<void> query(QStringList hashes);

    std::shared_ptr<const server::SyncTransport> transport_;
    std::shared_ptr<AccountLinkStore> store_;
    core::Clock& clock_;
    AccountLinkCache cache_;
    std::optional<core::Date> quietUntil_;
    bool unsettled_ = false;
};

}  // namespace people
