#pragma once
// Keeps the signed-in user's company directory in step with the maker's
// server: the whole list the first time, afterwards only the changes since the
// last answer's watermark, merged into the cache, which is saved after every
// change. Also creates an organisation and asks for the link to its directory
// portal. Not thread-safe: the people sources call it on the people thread
// only, where its waits on the network let other calls run meanwhile.
#include "core/DescribedError.h"
#include "people/DirectoryRecords.h"
#include "people/OrgDirectoryStore.h"
#include "server/SyncTransport.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace people {

class OrgDirectoryClient {
public:
    // One answer of the directory endpoint.
    struct Page {
        OrgInfo org;
        std::vector<DirectoryPerson> people;  // in the server's order
        bool delta = false;                   // only the changes
        std::optional<QString> serverTime;    // the new watermark
    };

    class OrgError : public core::DescribedError {
    public:
        enum class Kind { server, unavailable, offline };
        static OrgError server(int status, std::optional<QString> message);
        static OrgError unavailable();
        static OrgError offline();
        Kind kind() const { return kind_; }
        int status() const { return status_; }
        const std::optional<QString>& message() const { return message_; }
        friend bool operator==(const OrgError& a, const OrgError& b) {
            return a.kind_ == b.kind_ && a.status_ == b.status_ && a.message_ == b.message_;
        }

    private:
        OrgError(Kind kind, int status, std::optional<QString> message, QString description);
        Kind kind_;
        int status_ = 0;
        std::optional<QString> message_;
    };

    OrgDirectoryClient(std::shared_ptr<const server::SyncTransport> transport,
                       std::shared_ptr<OrgDirectoryStore> store);

    // The cache when it belongs to `ownerUserId` and knows an organisation,
    // else the empty cache and `unknown`; no request.
    OrgDirectorySnapshot cached(const QString& ownerUserId) const;
    // One fetch for `ownerUserId` (a new owner first empties the cache). Never fails.
    QCoro::Task<OrgDirectorySnapshot> refresh(QString ownerUserId);
    // The empty cache without an owner, saved.
    void forget();
    // The new organisation's id, or the existing one's (409). Throws OrgError.
    QCoro::Task<QString> createOrg(QString name);
    // The https address of the organisation's directory portal. Throws OrgError.
    QCoro::Task<QUrl> portalLink(QString orgId);

    const OrgDirectoryCache& cache() const { return cache_; }

    // The text under "code" of the body's JSON object.
    static std::optional<QString> errorCode(const QString& body);
    static std::optional<Page> page(const QString& body);
    // Every character but letters, marks, digits and those in `keep` as %XX of its UTF-8.
    static QString percentEncoded(const QString& text, const char* keep);

private:
    QCoro::Task<OrgDirectorySnapshot> sync(bool allowRetry);
    OrgDirectoryStatus statusFromCache() const;
    void reset();
    static void check(const server::SyncResponse& response);
    // The server's answer; a request that reaches no server throws OrgError::offline().
    QCoro::Task<server::SyncResponse> sendOrOffline(server::SyncRequest request) const;
    static QString jsonBody(const core::Json& object);

    std::shared_ptr<const server::SyncTransport> transport_;
    std::shared_ptr<OrgDirectoryStore> store_;
    OrgDirectoryCache cache_;
};

}  // namespace people
