#pragma once
// Accounts on Quillmere found by the hash of an e-mail address, and the
// per-user cache of the server's answers ("people-account-links.json").
#include "core/Date.h"
#include "core/Json.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace people {

struct QuillmereAccount {
    QString userId;
    std::optional<QString> handle;
    std::optional<QString> name;
    std::optional<QString> picture;  // as the server gives it; not interpreted

    friend bool operator==(const QuillmereAccount&, const QuillmereAccount&) = default;

    core::Json toJson() const;
    static QuillmereAccount fromJson(const core::Json& j);
};

// Normalised address -> account, as the people sources publish them.
using AccountLinks = QHash<QString, QuillmereAccount>;

struct AccountLinkCache {
    struct Entry {
        core::Date checkedAt;                   // when the server last answered for the hash
        std::optional<QuillmereAccount> match;  // none: the server knew no account
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::optional<QString> ownerUserId;
    QHash<QString, Entry> entries;  // by address hash (64 lower-case hex digits)

    friend bool operator==(const AccountLinkCache&, const AccountLinkCache&) = default;

    core::Json toJson() const;
    static AccountLinkCache fromJson(const core::Json& j);
};

class AccountLinkStore {
public:
    virtual ~AccountLinkStore() = default;
    virtual std::optional<AccountLinkCache> load() = 0;
    virtual void save(const AccountLinkCache& cache) = 0;
};

// "people-account-links.json" in the product folder.
class FileAccountLinkStore final : public AccountLinkStore {
public:
    static constexpr const char* kFileName = "people-account-links.json";
    explicit FileAccountLinkStore(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    std::optional<AccountLinkCache> load() override;
    void save(const AccountLinkCache& cache) override;

private:
    QString path_;
};

// For running the linker without files; any thread.
class InMemoryAccountLinkStore final : public AccountLinkStore {
public:
    explicit InMemoryAccountLinkStore(AccountLinkCache cache = {}) : cache_(std::move(cache)) {}
    std::optional<AccountLinkCache> load() override;
    void save(const AccountLinkCache& cache) override;
    AccountLinkCache cache() const;

private:
    mutable std::mutex mutex_;
    AccountLinkCache cache_;
};

}  // namespace people
