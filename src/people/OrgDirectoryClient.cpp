/*
 * Fetches the signed-in user's organisation and its people as JSON and folds each answer into one
 * cache that is written to the store. refresh() settles whose cache it is and runs sync(), which
 * asks for everything or for changes, reads the body through page() and merges it; a failed
 * request or unreadable answer there comes back as a snapshot of what is held, not as an
 * exception. createOrg() and portalLink() take another path, through sendOrOffline() and check(),
 * which turn failures into OrgError, and they leave the cache alone.
 */
#include "people/OrgDirectoryClient.h"

#include "core/Http.h"
#include "core/Log.h"

namespace people {

namespace json = core::json;
using server::SyncRequest;
using server::SyncResponse;

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A body that is no JSON, or whose top level is an array or a plain value, gives nothing, so
// callers can look up keys without checking the type again.
std::optional<core::Json> jsonObjectOf(const QString& body) {
    core::Json j = json::parseOrDiscarded(body.toStdString());
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

// A missing key and a value that is not a string, such as null or a number, both give nothing; an
// empty string is returned as it is.
std::optional<QString> textUnder(const core::Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return core::toQString(it->get_ref<const std::string&>());
}

// Both identifiers must match: an organisation that kept its id but has another directoryId counts
// as a different directory, so changes to one are not merged into the people of the other. With no
// organisation held the answer is false.
bool sameDirectory(const std::optional<OrgInfo>& held, const OrgInfo& paged) {
    return held && held->id == paged.id && held->directoryId == paged.directoryId;
}

}  // namespace

OrgDirectoryClient::OrgError::OrgError(Kind kind, int status, std::optional<QString> message, QString description)
    : core::DescribedError(std::move(description)),
      kind_(kind),
      status_(status),
      message_(std::move(message)) {}

OrgDirectoryClient::OrgError OrgDirectoryClient::OrgError::server(int status, std::optional<QString> message) {
    // Made before the next line moves `message` away. The server's own words win; without them
    // status 500 gives "The server said 500."
    QString sentence = message ? *message : QStringLiteral("The server said %1.").arg(status);
    return OrgError(Kind::server, status, std::move(message), std::move(sentence));
}

OrgDirectoryClient::OrgError OrgDirectoryClient::OrgError::unavailable() {
    return OrgError(Kind::unavailable, 0, std::nullopt, QStringLiteral("Company directories aren't available yet."));
}

OrgDirectoryClient::OrgError OrgDirectoryClient::OrgError::offline() {
    return OrgError(Kind::offline, 0, std::nullopt, QStringLiteral("Couldn't reach Quillmere."));
}

OrgDirectoryClient::OrgDirectoryClient(std::shared_ptr<const server::SyncTransport> transport,
                                       std::shared_ptr<OrgDirectoryStore> store)
    : transport_(std::move(transport)),
      store_(std::move(store)) {
    if (std::optional<OrgDirectoryCache> loaded = store_->load()) cache_ = std::move(*loaded);
}

// Connected says only that an organisation is held, perhaps from an earlier run: sync() also
// answers with this status after a failed request, with the count of people still in the cache.
OrgDirectoryStatus OrgDirectoryClient::statusFromCache() const {
    if (cache_.org) return OrgDirectoryStatus::connected(*cache_.org, int(cache_.people.size()));
    return OrgDirectoryStatus::unknown();
}

// Unlike forget() this keeps ownerUserId, so the next refresh() for the same user sees no change
// of owner. With org and serverTime gone, the next sync() asks for the whole list.
void OrgDirectoryClient::reset() {
    cache_.org.reset();
    cache_.people.clear();
    cache_.serverTime.reset();
    store_->save(cache_);
}

OrgDirectorySnapshot OrgDirectoryClient::cached(const QString& ownerUserId) const {
    // The owner is compared first, so one user is not shown the organisation kept for another.
    if (cache_.ownerUserId == ownerUserId && cache_.org) return {cache_, statusFromCache()};
    return {};
}

QCoro::Task<OrgDirectorySnapshot> OrgDirectoryClient::refresh(QString ownerUserId) {
    // Emptied and saved before the request, so even when that fails the snapshot holds nothing of
    // the former owner. No watermark is left either, which makes the request one for the whole
    // list.
    if (cache_.ownerUserId != ownerUserId) {
        cache_ = OrgDirectoryCache{};
        cache_.ownerUserId = ownerUserId;
        store_->save(cache_);
    }
    co_return co_await sync(true);
}

void OrgDirectoryClient::forget() {
    cache_ = OrgDirectoryCache{};
    store_->save(cache_);
}

QString OrgDirectoryClient::percentEncoded(const QString& text, const char* keep) {
    QString out;
    out.reserve(text.size());
    const QByteArray kept(keep);
    // Goes by code points, not UTF-16 units, so a character outside the basic plane is encoded
    // from its whole UTF-8 sequence instead of two broken halves. Letters and digits of any script
    // stay as they are, not just ASCII ones.
    for (char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool alphanumeric = QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
                                  category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
        // The range test must come before the cast to char: U+202E cut to one byte is 0x2E and
        // would pass for a kept ".".
        if (alphanumeric || (c < 0x80 && kept.contains(char(c)))) {
            out.append(QString::fromUcs4(&c, 1));
            continue;
        }
        // quint8 keeps a byte above 0x7F from turning into a huge number where char is signed. A
        // space becomes %20 and the euro sign, three bytes in UTF-8, becomes %E2%82%AC; the fill
        // character gives a line feed its two digits, %0A.
        for (char byte : QString::fromUcs4(&c, 1).toUtf8())
            out.append(QStringLiteral("%%1").arg(uint(quint8(byte)), 2, 16, QLatin1Char('0')).toUpper());
    }
    return out;
}

std::optional<QString> OrgDirectoryClient::errorCode(const QString& body) {
    const std::optional<core::Json> object = jsonObjectOf(body);
    return object ? textUnder(*object, "code") : std::nullopt;
}

std::optional<OrgDirectoryClient::Page> OrgDirectoryClient::page(const QString& body) {
    const std::optional<core::Json> object = jsonObjectOf(body);
    if (!object) return std::nullopt;
    // One record that throws while being read voids the whole page instead of being skipped, so
    // sync() does not merge half an answer and then move the watermark past the rest.
    try {
        Page p;
        const core::Json* org = json::field(*object, "org");
        if (!org) return std::nullopt;
        p.org = OrgInfo::fromJson(*org);
        const core::Json* people = json::array(*object, "people", true);
        p.people.reserve(people->size());
        for (const core::Json& person : *people) p.people.push_back(DirectoryPerson::fromJson(person));
        // Without the flag the answer counts as the whole list, and sync() replaces the people
        // instead of merging.
        p.delta = json::valueOr<bool>(*object, "delta", false);
        p.serverTime = json::optional<QString>(*object, "serverTime");
        return p;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sends one request, or two at most: both places that retry pass false, and by then the watermark
// is cleared, so the second request asks for the whole list.
QCoro::Task<OrgDirectorySnapshot> OrgDirectoryClient::sync(bool allowRetry) {
    SyncRequest request;
    request.path = QStringLiteral("/org/people");
    // Changes are of use only on top of a list already held, so the watermark is sent only
    // together with a known organisation.
    if (cache_.org && cache_.serverTime)
        request.path += QStringLiteral("?since=") + percentEncoded(*cache_.serverTime, "-._~:");
    SyncResponse response;
    try {
        response = co_await transport_->send(std::move(request));
    } catch (...) {
        core::Log::people().error(QStringLiteral("directory: request failed (") +
                                  core::describe(std::current_exception()) + QStringLiteral(")"));
        co_return OrgDirectorySnapshot{cache_, statusFromCache()};
    }
    const std::optional<QString> code = errorCode(response.body);
    if (!isSuccess(response.status)) {
        // If the retry is refused in the same way, allowRetry is false and the answer falls
        // through to the general case below, which logs it and returns what is cached.
        if (response.status == 400 && code == QStringLiteral("invalid_since") && allowRetry) {
            cache_.serverTime.reset();  // in memory only: the retry asks for everything
            co_return co_await sync(false);
        }
        // Must be tested before the plain 404 below, which would report a user without an
        // organisation as a missing service.
        if (response.status == 404 && code == QStringLiteral("no_org")) {
            reset();
            co_return OrgDirectorySnapshot{cache_, OrgDirectoryStatus::noOrg()};
        }
        // These two statuses drop the held people, while other errors, such as a 500, leave them
        // in place.
        if (response.status == 404 || response.status == 503) {
            reset();
            co_return OrgDirectorySnapshot{cache_, OrgDirectoryStatus::unavailable()};
        }
        core::Log::people().error(QStringLiteral("directory: server said %1").arg(response.status));
        co_return OrgDirectorySnapshot{cache_, statusFromCache()};
    }
    std::optional<Page> answer = page(response.body);
    if (!answer) {
        core::Log::people().error(QStringLiteral("directory: unreadable response"));
        co_return OrgDirectorySnapshot{cache_, statusFromCache()};
    }
    // Compared before anything is merged, since the new organisation overwrites the held one
    // further down.
    const bool fits = sameDirectory(cache_.org, answer->org);
    if (!answer->delta) {
        // The whole list replaces the held one, so people the answer no longer names disappear;
        // this also covers a move to another organisation.
        cache_.people.clear();
    } else if (!fits) {
        // Changes to a directory other than the held one have no base to be applied to, so the
        // cache starts over. Should the second answer again be such a delta, the result is an
        // empty cache with an unknown status.
        reset();
        if (allowRetry) co_return co_await sync(false);
        co_return OrgDirectorySnapshot{cache_, OrgDirectoryStatus::unknown()};
    }
    // A record replaces the held person of the same id or, in any state but "active", removes
    // them. When an id appears twice, the later record wins.
    for (DirectoryPerson& person : answer->people) {
        if (person.state == QStringLiteral("active")) {
            // Copied first, because the next line moves the whole person and the key must not be
            // read from a moved-from record.
            const QString id = person.id;
            cache_.people.insert(id, std::move(person));
        } else {
            cache_.people.remove(person.id);
        }
    }
    cache_.org = answer->org;
    // An answer without a watermark clears the old one, so the next sync() asks for everything
    // again.
    cache_.serverTime = answer->serverTime;
    store_->save(cache_);
    // The number of changes counts the records received, removals included; moving people out
    // above leaves the vector's size as it was.
    core::Log::people().emit(QStringLiteral("directory: %1 sync, %2 changed, %3 people")
                                 .arg(answer->delta ? QStringLiteral("delta") : QStringLiteral("full"))
                                 .arg(answer->people.size())
                                 .arg(cache_.people.size()));
    co_return OrgDirectorySnapshot{cache_, statusFromCache()};
}

// Returns only for a 2xx status. A 503, or a 404 whose body has no "code", means the service
// itself is not there; a 404 with a code is an answer about the request and becomes a server error
// with its "error" text.
void OrgDirectoryClient::check(const SyncResponse& response) {
    if (isSuccess(response.status)) return;
    if (response.status == 503) throw OrgError::unavailable();
    const std::optional<QString> code = errorCode(response.body);
    if (response.status == 404 && !code) throw OrgError::unavailable();
    const std::optional<core::Json> object = jsonObjectOf(response.body);
    throw OrgError::server(response.status, object ? textUnder(*object, "error") : std::nullopt);
}

QString OrgDirectoryClient::jsonBody(const core::Json& object) { return core::toQString(object.dump()); }

// Whatever send() throws becomes offline. An answer of any status is returned as it came, so
// callers must look at it themselves, usually through check().
QCoro::Task<SyncResponse> OrgDirectoryClient::sendOrOffline(SyncRequest request) const {
    SyncResponse response;
    bool reached = true;
    try {
        response = co_await transport_->send(std::move(request));
    } catch (...) {
        reached = false;
    }
    if (!reached) throw OrgError::offline();
    co_return response;
}

QCoro::Task<QString> OrgDirectoryClient::createOrg(QString name) {
    core::Json body = core::Json::object();
    body["name"] = name;
    SyncRequest request;
    request.path = QStringLiteral("/org");
    request.method = QStringLiteral("POST");
    request.body = jsonBody(body);
    const SyncResponse response = co_await sendOrOffline(std::move(request));
    const std::optional<core::Json> object = jsonObjectOf(response.body);
    // Looked at before check(), which would throw for a 409. A 409 without a readable orgId goes
    // on to check() and ends as a server error.
    if (response.status == 409 && object)
        if (std::optional<QString> existing = textUnder(*object, "orgId")) co_return *existing;
    check(response);
    if (object) {
        auto org = object->find("org");
        if (org != object->end() && org->is_object())
            if (std::optional<QString> id = textUnder(*org, "id")) co_return *id;
    }
    // Reached when the status was a success but the body names no id, so the error can carry a
    // status such as 200.
    throw OrgError::server(response.status, std::nullopt);
}

QCoro::Task<QUrl> OrgDirectoryClient::portalLink(QString orgId) {
    SyncRequest request;
    request.path =
        QStringLiteral("/org/") + core::http::encodedPathSegment(orgId) + QStringLiteral("/directory/portal-link");
    request.method = QStringLiteral("POST");
    request.body = QStringLiteral("{}");
    const SyncResponse response = co_await sendOrOffline(std::move(request));
    check(response);
    if (const std::optional<core::Json> object = jsonObjectOf(response.body)) {
        if (const std::optional<QString> text = textUnder(*object, "url")) {
            const QUrl url(*text, QUrl::StrictMode);
            // Only an absolute https address with a host is handed out; a relative link, another
            // scheme or text that strict parsing refuses ends in the error below.
            if (url.isValid() && url.scheme() == QStringLiteral("https") && !url.host().isEmpty()) co_return url;
        }
    }
    throw OrgError::server(response.status, std::nullopt);
}

}  // namespace people
