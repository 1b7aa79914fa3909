/*
 * Turns addresses into hashes, asks the server about those whose kept answer is missing or too
 * old, and builds the links from the cache. link() settles the owner and calls query(), which
 * sends the hashes in batches and writes the answers into cache_. retryDelay() reads what link()
 * left in unsettled_ and quietUntil_, so it is meant to be asked afterwards.
 */
#include "people/PeopleAccountLinker.h"

#include "core/Log.h"
#include "sessions/Participant.h"

#include <sodium.h>

namespace people {

using server::SyncRequest;
using server::SyncResponse;

namespace {

// An answer exactly 86400 seconds old is already stale, one of 86399 is not. A checkedAt later
// than `now`, as after the clock was set back, counts as fresh.
bool isStaleAnswer(const AccountLinkCache& cache, const QString& hash, core::Date now) {
    auto it = cache.entries.constFind(hash);
    return it == cache.entries.cend() || now.secondsSince(it->checkedAt) >= PeopleAccountLinker::kAnswerLifetimeSeconds;
}

}  // namespace

PeopleAccountLinker::PeopleAccountLinker(std::shared_ptr<const server::SyncTransport> transport,
                                         std::shared_ptr<AccountLinkStore> store, core::Clock& clock)
    : transport_(std::move(transport)),
      store_(std::move(store)),
      clock_(clock) {
    if (std::optional<AccountLinkCache> loaded = store_->load()) cache_ = std::move(*loaded);
}

std::optional<QString> PeopleAccountLinker::normalized(const QString& email) {
    return sessions::Participant::normalizedEmail(email);
}

// The digits must be lower-case: matches() lower-cases the reply's hashes, and query() looks them
// up by this text.
QString PeopleAccountLinker::hash(const QString& normalizedEmail) {
    const QByteArray utf8 = normalizedEmail.toUtf8();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(utf8.constData()), quint64(utf8.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

QHash<QString, QuillmereAccount> PeopleAccountLinker::matches(const QString& body) {
    QHash<QString, QuillmereAccount> found;
    const core::Json j = core::json::parseOrDiscarded(body.toStdString());
    if (j.is_discarded() || !j.is_object()) return found;
    auto list = j.find("matches");
    if (list == j.end() || !list->is_array()) return found;
    const auto text = [](const core::Json& object, const char* key) -> std::optional<QString> {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return core::toQString(it->get_ref<const std::string&>());
    };
    // An entry without a hash or userId is skipped alone and the others still count; handle, name
    // and picture may be missing. For a repeated hash the last entry wins.
    for (const core::Json& match : *list) {
        if (!match.is_object()) continue;
        const std::optional<QString> hash = text(match, "hash");
        const std::optional<QString> userId = text(match, "userId");
        if (!hash || !userId) continue;
        found.insert(hash->toLower(),
                     QuillmereAccount{*userId, text(match, "handle"), text(match, "name"), text(match, "picture")});
    }
    return found;
}

QCoro::Task<AccountLinks> PeopleAccountLinker::link(QStringList emails, QString ownerUserId) {
    // Answers are kept for one user at a time, so a change of owner empties the cache, on disk
    // too, before anything is looked up.
    if (cache_.ownerUserId != ownerUserId) {
        cache_ = AccountLinkCache{ownerUserId, {}};
        store_->save(cache_);
    }
    QHash<QString, QString> addressOf;  // hash -> normalised address
    QStringList requested;
    for (const QString& email : emails) {
        const std::optional<QString> address = normalized(email);
        if (!address) continue;
        const QString h = hash(*address);
        // Spellings that differ only in case or outer spaces normalise to the same address, so
        // they are asked about once.
        if (addressOf.contains(h)) continue;
        addressOf.insert(h, *address);
        requested.append(h);
    }
    core::Date now = clock_.now();
    QStringList stale;
    for (const QString& h : requested)
        if (isStaleAnswer(cache_, h, now)) stale.append(h);
    // During the quiet time nothing is sent, and the links below come from what is already kept.
    if (!stale.isEmpty() && (!quietUntil_ || now >= *quietUntil_)) {
        co_await query(std::move(stale));
        // Waiting for the server takes time, so the check below judges the answers' age by the
        // present moment.
        now = clock_.now();
    }
    // Set again by each call: true when an address still has no fresh answer, because the request
    // failed, stopped early or was held back by the quiet time.
    unsettled_ = false;
    for (const QString& h : requested)
        if (isStaleAnswer(cache_, h, now)) unsettled_ = true;
    AccountLinks links;
    for (const QString& h : requested) {
        auto it = cache_.entries.constFind(h);
        // Age is not checked here, so an account found earlier stays linked while the server can't
        // be asked. An entry without a match records that no account was found, and adds no link.
        if (it != cache_.entries.cend() && it->match) links.insert(addressOf.value(h), *it->match);
    }
    co_return links;
}

QCoro::Task<void> PeopleAccountLinker::query(QStringList hashes) {
    bool applied = false;
    // 1200 hashes go out as 500, 500 and 200. The first batch that fails ends the loop, since
    // `stop` is cleared only by a 2xx answer; batches answered before it keep their entries and
    // are saved at the end.
    for (qsizetype start = 0; start < hashes.size(); start += kBatchSize) {
        const QStringList batch = hashes.mid(start, kBatchSize);
        core::Json body = core::Json::object();
        body["hashes"] = core::Json::array();
        for (const QString& h : batch) body["hashes"].push_back(h.toStdString());
        SyncRequest request;
        request.path = QStringLiteral("/contacts/discover-email");
        request.method = QStringLiteral("POST");
        request.body = core::toQString(body.dump());
        SyncResponse response;
        std::optional<QString> failure;
        try {
            response = co_await transport_->send(std::move(request));
        } catch (...) {
            failure = core::describe(std::current_exception());
        }
        bool stop = true;
        if (failure) {
            core::Log::people().error(QStringLiteral("account links: request failed (") + *failure +
                                      QStringLiteral(")"));
        } else if (response.status >= 200 && response.status <= 299) {
            const QHash<QString, QuillmereAccount> found = matches(response.body);
            const core::Date answeredAt = clock_.now();
            // Each hash of the batch gets an entry, also those the reply leaves out; without one
            // they would stay stale and be asked about in the next link().
            for (const QString& h : batch) {
                auto match = found.constFind(h);
                cache_.entries.insert(h, AccountLinkCache::Entry{
                                             answeredAt, match == found.cend() ? std::nullopt : std::optional(*match)});
            }
            applied = true;
            stop = false;
        } else if (response.status == 404) {
            // The server offers no discovery: quiet, retried later.
        } else {
            // Only a 429 starts the quiet time; after other failures the next link() may ask at
            // once.
            if (response.status == 429) quietUntil_ = clock_.now().addingSeconds(kQuietSeconds);
            core::Log::people().error(QStringLiteral("account links: server said %1").arg(response.status));
        }
        if (stop) break;
    }
    if (applied) store_->save(cache_);
}

// With a quiet time ending in 60 seconds, a call 45 seconds later gives 15. Once it has passed it
// is cleared here, and the caller's fallback applies.
std::optional<double> PeopleAccountLinker::retryDelay(double fallback) {
    if (!unsettled_) return std::nullopt;
    if (!quietUntil_) return fallback;
    const double left = quietUntil_->secondsSince(clock_.now());
    if (left > 0) return left;
    quietUntil_.reset();
    return fallback;
}

void PeopleAccountLinker::forget() {
    cache_ = AccountLinkCache{};
    // A change of owner in link() leaves the quiet time running, while this ends it, so the next
    // link() may ask at once.
    quietUntil_.reset();
    unsettled_ = false;
    store_->save(cache_);
}

}  // namespace people
