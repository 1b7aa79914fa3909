/*
 * An in-memory sync backend for tests, answering vault, device and record routes on a fake HTTP
 * server. The constructors call install(), which registers each route through handle(); that
 * wrapper resolves the bearer token to a user, serves a queued refusal if there is one, and then
 * passes the user's Account to the handler. Accounts hold the vault, devices, records and upload
 * history, and tests can read or change them directly without a request. Stored records take
 * rising numbers from nextSeq_, and getRecords pages by those numbers through cursors. Tamper
 * rules change what is handed out, not what is stored.
 */
#include "fakes/FakeSyncServer.h"

#include "core/JsonReader.h"

#include <QDateTime>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace fakes {

namespace {

FakeResponse syncJson(int status, const core::Json& body) {
    return FakeResponse::json(status, QByteArray::fromStdString(core::json::dumpCompact(body)));
}

FakeResponse syncError(int status, const char* message) { return syncJson(status, core::Json{{"error", message}}); }

// Handlers get either an object or nothing, so they can look up members straight away. Unparsable
// text and a valid array or number end the same way, as a 400 in the callers.
std::optional<core::Json> syncBody(const RecordedRequest& r) {
    core::Json body = core::json::parseOrDiscarded(std::string_view(r.body.constData(), std::size_t(r.body.size())));
    if (!body.is_object()) return std::nullopt;
    return body;
}

// One value read into a tree, as core::json::parse would build it.
core::Json readSyncValue(core::json::Reader& r) {
    using Type = core::json::Reader::Type;
    // Peeking picks the branch without consuming anything; the branch then has to consume exactly
    // one value, or the loops in the array and object cases would lose their place.
    switch (r.peek()) {
    case Type::null: r.null(); return nullptr;
    case Type::boolean: return r.boolean();
    case Type::string: return std::string(r.string());
    case Type::number: {
        const core::json::Reader::Number n = r.number();
        // The number kind is kept, because isSyncInteger later accepts both integer kinds but not
        // a floating value: an epoch of 2 passes, 2.0 does not.
        switch (n.kind) {
        case core::json::Reader::Number::Kind::signedInteger: return n.signedValue;
        case core::json::Reader::Number::Kind::unsignedInteger: return n.unsignedValue;
        case core::json::Reader::Number::Kind::floating: return n.floatValue;
        }
        return nullptr;
    }
    case Type::array: {
        core::Json array = core::Json::array();
        // beginArray() tells whether there is a first element, so an empty array skips the loop
        // and comes back as [] rather than null.
        if (r.beginArray()) do {
                array.push_back(readSyncValue(r));
            } while (r.nextElement());
        return array;
    }
    case Type::object: {
        core::Json object = core::Json::object();
        if (r.beginObject()) do {
                std::string key(r.key());
                // Assignment overwrites, so a repeated key ends with its last value, the same rule
                // uploadedRecords follows at the top level.
                object[key] = readSyncValue(r);
            } while (r.nextMember());
        return object;
    }
    }
    return nullptr;
}

// The "records" array of an upload, each record read member by member: a
// sealed text of a megabyte is scanned once, not token by token. Nothing when
// the body is no JSON object with such an array.
std::optional<std::vector<core::Json>> uploadedRecords(const QByteArray& body) {
    using Type = core::json::Reader::Type;
    try {
        core::json::Reader r(std::string_view(body.constData(), std::size_t(body.size())));
        if (r.peek() != Type::object) return std::nullopt;
        // Stays empty until an array is seen, which lets putRecords tell a missing "records" (400)
        // from an empty one (200 with nothing accepted).
        std::optional<std::vector<core::Json>> records;
        if (r.beginObject()) do {
                // A repeated key counts as its last value, as the parser keeps it.
                if (r.key() != "records") {
                    r.skip();
                } else if (r.peek() != Type::array) {
                    // A later "records" that is no array cancels an earlier good one:
                    // {"records":[],"records":1} gives nothing.
                    records.reset();
                    r.skip();
                } else {
                    // Starts a new list, dropping elements gathered under an earlier "records"
                    // key.
                    records.emplace();
                    if (r.beginArray()) do {
                            records->push_back(readSyncValue(r));
                        } while (r.nextElement());
                }
            } while (r.nextMember());
        // Called inside the try block, so a decode error raised at the end of the text also
        // discards the records read so far.
        r.finish();
        return records;
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
}

// Two envelopes alike but for "syncedAt", compared without copying either.
bool sameEnvelope(const core::Json& a, const core::Json& b) {
    // Records from storeRaw may be any JSON value, so non-objects are compared whole.
    if (!a.is_object() || !b.is_object()) return a == b;
    // "syncedAt" is left out of the count because the held copy carries it and the upload has had
    // it erased: {ct, nonce, syncedAt} and {ct, nonce} both count 2.
    const auto counted = [](const core::Json& e) { return e.size() - (e.contains("syncedAt") ? 1 : 0); };
    // With equal counts, finding each member of a in b is enough; b cannot hold an extra one, so
    // no second loop over b is needed.
    if (counted(a) != counted(b)) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
        if (it.key() == "syncedAt") continue;
        const auto other = b.find(it.key());
        if (other == b.end() || *other != *it) return false;
    }
    return true;
}

bool isSyncText(const core::Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// True for signed and unsigned integers alike; a number in quotes or with a fraction fails.
bool isSyncInteger(const core::Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer();
}

// A wrap with every member of its type; the server reads only the plain ones.
bool isWellFormedWrap(const core::Json& w) {
    if (!w.is_object()) return false;
    for (const char* key : {"targetDeviceId", "ephPub", "salt", "nonce", "ct", "wrappedBy", "sig"})
        if (!isSyncText(w, key)) return false;
    return isSyncInteger(w, "keyEpoch");
}

bool isWellFormedEnvelope(const core::Json& e) {
    // Checks presence and type only. Values such as the date text are not judged here; stampMs
    // deals with an unreadable one.
    if (!e.is_object()) return false;
    for (const char* key : {"sessionId", "ct", "nonce", "editedAt", "editDeviceId"})
        if (!isSyncText(e, key)) return false;
    return isSyncInteger(e, "keyEpoch") && isSyncInteger(e, "schemaVersion");
}

// An edit stamp as an instant in milliseconds; anything unreadable is the earliest.
std::int64_t stampMs(const core::Json& envelope) {
    // Comparing instants rather than text makes stamps with different offsets equal:
    // 2026-01-01T01:00:00+01:00 and 2026-01-01T00:00:00Z give the same number.
    const auto at = envelope.find("editedAt");
    if (at == envelope.end() || !at->is_string()) return std::numeric_limits<std::int64_t>::min();
    const QDateTime t = QDateTime::fromString(core::toQString(at->get<std::string>()), Qt::ISODateWithMs);
    return t.isValid() ? t.toMSecsSinceEpoch() : std::numeric_limits<std::int64_t>::min();
}

// The order of versions the devices agree on: the later edit, at one instant
// a deletion before an edit, then the greater device.
bool newerVersion(const core::Json& incoming, const core::Json& held) {
    // The order is strict: if stamp, deletion and device all tie, the result is false and
    // putRecords keeps the held version. Two unreadable stamps tie as well, and the later rules
    // then decide.
    const std::int64_t a = stampMs(incoming);
    const std::int64_t b = stampMs(held);
    if (a != b) return a > b;
    const bool aDeleted = incoming.value("deleted", false);
    const bool bDeleted = held.value("deleted", false);
    if (aDeleted != bDeleted) return aDeleted;
    // Comparing as QString orders by UTF-16 code units, while std::string would order by UTF-8
    // bytes; the two differ for characters beyond the basic plane.
    return core::toQString(incoming.value("editDeviceId", std::string())) >
           core::toQString(held.value("editDeviceId", std::string()));
}

// Serves both the "syncedAt" of records and the "lastSeen" of devices, which count on separate
// counters, so a stamp of one kind says nothing about the order of the other.
QString syncedStamp(std::int64_t seq) {
    // One second per stored record from a fixed start: distinct and ordered.
    return QDateTime::fromSecsSinceEpoch(1767225600 + seq, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

// http_ is initialised from *owned_, so owned_ has to be declared before http_ in the class;
// members are initialised in declaration order, not in the order written here.
FakeSyncServer::FakeSyncServer() : owned_(std::make_unique<FakeHttpServer>()), http_(*owned_) { install(); }

// The routes placed on the given server capture this, so this object has to live for as long as
// that server may still dispatch to them.
FakeSyncServer::FakeSyncServer(FakeHttpServer& server) : http_(server) { install(); }

// An empty result means "not signed in" and becomes a 401 in handle(). Tokens from addAccount are
// looked up first, whatever their form.
QString FakeSyncServer::userOf(const QString& token) const {
    if (const auto known = tokens_.find(token); known != tokens_.end()) return *known;
    if (!acceptSessionTokens_) return {};
    // With acceptSessionTokens_ set, a token of three dot-separated parts names its own user: the
    // middle part is decoded as base64url JSON and its "userId" taken. A middle part holding
    // {"userId":"u1"} yields "u1"; the other two parts are not read.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return {};
    const QByteArray payload =
        QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const core::Json claims =
        core::json::parseOrDiscarded(std::string_view(payload.constData(), std::size_t(payload.size())));
    if (!claims.is_object() || !isSyncText(claims, "userId")) return {};
    return core::toQString(claims["userId"].get<std::string>());
}

void FakeSyncServer::install() {
    handle("GET", QStringLiteral("/sync/vault"),
           [this](Account& a, const RecordedRequest& r) { return vaultStatus(a, r); });
    handle("POST", QStringLiteral("/sync/vault"),
           [this](Account& a, const RecordedRequest& r) { return initVault(a, r); });
    // Clears records and history along with the vault but leaves devices as they are. nextSeq_
    // runs on, so cursors given out earlier still lie before records stored afterwards. Answers
    // 204 even when there was no vault.
    handle("DELETE", QStringLiteral("/sync/vault"), [](Account& a, const RecordedRequest&) {
        a.vault.reset();
        a.records.clear();
        a.history.clear();
        return FakeResponse::empty(204);
    });
    handle("POST", QStringLiteral("/sync/vault/wraps"),
           [this](Account& a, const RecordedRequest& r) { return uploadWrap(a, r); });
    handle("GET", QStringLiteral("/sync/vault/wraps/me"),
           [this](Account& a, const RecordedRequest& r) { return myWrap(a, r); });
    handle("GET", QStringLiteral("/sync/vault/recovery"), [](Account& a, const RecordedRequest&) {
        if (!a.vault || !a.vault->recovery) return syncError(404, "No recovery entry.");
        return syncJson(200, *a.vault->recovery);
    });
    handle("PUT", QStringLiteral("/sync/vault/recovery"),
           [this](Account& a, const RecordedRequest& r) { return setRecovery(a, r); });
    // Succeeds whether or not an entry, or even a vault, exists, so a repeated delete gets the
    // same answer.
    handle("DELETE", QStringLiteral("/sync/vault/recovery"), [](Account& a, const RecordedRequest&) {
        if (a.vault) a.vault->recovery.reset();
        return FakeResponse::empty(204);
    });
    handle("POST", QStringLiteral("/sync/vault/rotate"),
           [this](Account& a, const RecordedRequest& r) { return rotate(a, r); });
    handle("POST", QStringLiteral("/sync/records"),
           [this](Account& a, const RecordedRequest& r) { return putRecords(a, r); });
    handle("GET", QStringLiteral("/sync/records"),
           [this](Account& a, const RecordedRequest& r) { return getRecords(a, r); });
    handle("POST", QStringLiteral("/me/devices"),
           [this](Account& a, const RecordedRequest& r) { return registerDevice(a, r); });
    // This route and the next share one handler; the flag makes the repeated request bring its
    // keys again.
    handle("POST", QStringLiteral("/sync/devices/request-access"),
           [this](Account& a, const RecordedRequest& r) { return requestAccess(a, r, false); });
    handle("POST", QStringLiteral("/sync/devices/rerequest"),
           [this](Account& a, const RecordedRequest& r) { return requestAccess(a, r, true); });
    handle("GET", QStringLiteral("/sync/devices"),
           [this](Account& a, const RecordedRequest& r) { return listDevices(a, r); });
    // The wildcard lets more through than the one wanted path, so deviceDirectory checks the shape
    // of the target itself.
    handle("GET", QStringLiteral("/users/*"),
           [this](Account&, const RecordedRequest& r) { return deviceDirectory(r); });
    handle("DELETE", QStringLiteral("/me/devices/*"),
           [this](Account& a, const RecordedRequest& r) { return deleteDevice(a, r); });
}

void FakeSyncServer::handle(const QByteArray& method, const QString& path, Handler handler) {
    // The order matters: the token is checked before refusals, so a request answered with 401 does
    // not use up a queued refusal, and a refused request does not reach the handler or change the
    // account.
    http_.route(method, path, [this, method, path, handler = std::move(handler)](const RecordedRequest& r) {
        const QByteArray auth = r.header("authorization");
        const QString token = auth.startsWith("Bearer ") ? QString::fromUtf8(auth.mid(7)) : QString();
        const QString uid = userOf(token);
        if (uid.isEmpty()) return syncError(401, "Not signed in.");
        if (const auto refusal = refusals_.find({method, path}); refusal != refusals_.end()) {
            // Copied out first, since the entry may be erased on the next line.
            const FakeResponse response = refusal->second.first;
            // With times 2 the count goes 1, then 0, and the entry is gone after the second
            // answer. A count of 0 or less still refuses once, because it is tested after the
            // answer is taken.
            if (--refusal->second.second <= 0) refusals_.erase(refusal);
            return response;
        }
        // Creates the account on first use, which is how users known only from a session token
        // come to have one.
        return handler(users_[uid], r);
    });
}

// Registered without handle(), so this answer involves no token check, no queued refusal and no
// account.
void FakeSyncServer::answer(const QByteArray& method, const QString& path, const FakeResponse& response) {
    http_.route(method, path, response);
}

void FakeSyncServer::refuseNext(const QByteArray& method, const QString& path, const FakeResponse& response,
                                int times) {
    // A second call for the same route replaces the response and the count; the two do not add up.
    refusals_.insert_or_assign(std::make_pair(method, path), std::make_pair(response, times));
}

void FakeSyncServer::addAccount(const QString& token, const QString& uid) {
    tokens_.insert(token, uid);
    // The lookup alone creates an empty account, so the user exists for account() before any
    // request arrives.
    users_[uid];
}

void FakeSyncServer::removeDevice(const QString& uid, const QString& deviceId) {
    // Recorded by identifier even if no such device is registered, so that a later registration is
    // met with 403. Unlike the DELETE route, this leaves the pending and previouslyRevoked flags
    // as they were.
    users_[uid].removedDevices.insert(deviceId);
    if (Device* d = findDevice(users_[uid], deviceId)) d->removed = true;
}

FakeSyncServer::Device* FakeSyncServer::findDevice(Account& a, const QString& deviceId) {
    for (auto& [id, d] : a.devices)
        if (id == deviceId) return &d;
    return nullptr;
}

std::optional<FakeSyncServer::Device> FakeSyncServer::device(const QString& uid, const QString& deviceId) const {
    const Account* a = account(uid);
    if (!a) return std::nullopt;
    // Gives a copy, so a test changes the state only by handing it back through putDevice.
    for (const auto& [id, d] : a->devices)
        if (id == deviceId) return d;
    return std::nullopt;
}

void FakeSyncServer::putDevice(const QString& uid, const QString& deviceId, const Device& device) {
    Account& a = users_[uid];
    // Replaces the whole entry in place, keeping its position in the list. The account's
    // removedDevices set is not touched, so clearing the removed flag here does not by itself let
    // the device register again.
    if (Device* d = findDevice(a, deviceId))
        *d = device;
    else
        a.devices.emplace_back(deviceId, device);
}

void FakeSyncServer::setPendingDevices(const QString& uid, QStringList deviceIds) {
    // These identifiers need no registered device behind them; vaultStatus merges them with the
    // devices that are flagged pending.
    users_[uid].pendingDevices = std::move(deviceIds);
}

const FakeSyncServer::Account* FakeSyncServer::account(const QString& uid) const {
    // Uses find rather than [], so asking about an unknown user does not create an account.
    const auto it = users_.find(uid);
    return it == users_.end() ? nullptr : &it->second;
}

bool FakeSyncServer::hasVault(const QString& uid) const {
    const Account* a = account(uid);
    return a && a->vault;
}

std::int64_t FakeSyncServer::currentEpoch(const QString& uid) const {
    // 0 stands for having no vault.
    return hasVault(uid) ? account(uid)->vault->epoch : 0;
}

std::optional<core::Json> FakeSyncServer::recovery(const QString& uid) const {
    // No vault and a vault without a recovery entry both come back as nothing.
    return hasVault(uid) ? account(uid)->vault->recovery : std::nullopt;
}

std::optional<core::Json> FakeSyncServer::wrap(const QString& uid, const QString& deviceId, std::int64_t epoch) const {
    if (!hasVault(uid)) return std::nullopt;
    const auto& wraps = account(uid)->vault->wraps;
    // Any epoch can be asked for, including former ones, since rotate keeps the older wraps.
    const auto it = wraps.find({deviceId, epoch});
    if (it == wraps.end()) return std::nullopt;
    return it->second;
}

std::size_t FakeSyncServer::recordCount(const QString& uid) const {
    const Account* a = account(uid);
    return a ? a->records.size() : 0;
}

void FakeSyncServer::storeRaw(const QString& uid, const core::Json& envelope) {
    // Bypasses the checks of putRecords: no shape test, no comparison with a held version, no
    // history entry and no "syncedAt". This is how envelopes the upload route would refuse get
    // into a page.
    const auto id = envelope.find("sessionId");
    // The fallback name uses the number the record is about to take: with nextSeq_ at 7 the key is
    // "raw-7" and the record gets 7.
    const QString key = id != envelope.end() && id->is_string() ? core::toQString(id->get<std::string>())
                                                                : QStringLiteral("raw-%1").arg(nextSeq_);
    users_[uid].records[key] = StoredRecord{nextSeq_++, envelope};
}

std::vector<core::Json> FakeSyncServer::history(const QString& uid, const QString& sessionId) const {
    const Account* a = account(uid);
    if (!a) return {};
    // Holds accepted uploads only, oldest first and without "syncedAt"; ignored uploads and those
    // from storeRaw do not appear.
    const auto it = a->history.find(sessionId);
    return it == a->history.end() ? std::vector<core::Json>{} : it->second;
}

void FakeSyncServer::replay(const QString& uid, const QString& sessionId, std::size_t version) {
    Account& a = users_[uid];
    const auto it = a.history.find(sessionId);
    // Versions count from 0 in the order they were accepted; one out of range leaves everything
    // unchanged.
    if (it == a.history.end() || version >= it->second.size()) return;
    core::Json e = it->second[version];
    // An old version gets a new number, so clients whose cursor is past the newer version are
    // still sent it. After two uploads numbered 1 and 2, replaying version 0 stores the first text
    // as number 3. newerVersion is not consulted, and the history does not grow.
    const std::int64_t seq = nextSeq_++;
    e["syncedAt"] = syncedStamp(seq).toStdString();
    a.records[sessionId] = StoredRecord{seq, std::move(e)};
}

void FakeSyncServer::putWrap(const QString& uid, const core::Json& wrap) {
    Account& a = users_[uid];
    // Makes a vault if needed but does not take its epoch from the wrap; setCurrentEpoch does
    // that. Unlike uploadWrap, the device's pending and removed state stays as it is.
    if (!a.vault) a.vault = Vault{};
    a.vault->wraps[{core::toQString(wrap["targetDeviceId"].get<std::string>()), wrap["keyEpoch"].get<std::int64_t>()}] =
        wrap;
}

void FakeSyncServer::setCurrentEpoch(const QString& uid, std::int64_t epoch) {
    Account& a = users_[uid];
    if (!a.vault) a.vault = Vault{};
    // Wraps keep the epoch they were stored under, so after a move from 1 to 2 a device with a
    // wrap for 1 only is answered as having none.
    a.vault->epoch = epoch;
}

// Unlike the DELETE route, this leaves the records and their history in place.
void FakeSyncServer::dropVault(const QString& uid) { users_[uid].vault.reset(); }

void FakeSyncServer::tamper(const QString& sessionId, Tamper how, const QString& field) {
    // One rule per session; a later call replaces it. It takes effect in handedOut as pages are
    // built, so records stored before the call are affected too.
    tampers_[sessionId] = TamperRule{how, field};
}

// ---- the vault ----------------------------------------------------------------------------------

FakeResponse FakeSyncServer::vaultStatus(Account& a, const RecordedRequest& r) {
    if (!a.vault) return syncError(404, "No vault.");
    const QString device = QString::fromUtf8(r.header("x-device-id"));
    core::Json pending = core::Json::array();
    // Two sources are joined, the identifiers set by a test and the devices flagged pending, and
    // one found in both is listed once.
    QStringList waiting = a.pendingDevices;
    for (const auto& [id, d] : a.devices)
        if (d.pending && !waiting.contains(id)) waiting.append(id);
    for (const QString& id : waiting) pending.push_back(id.toStdString());
    // "myWrapPresent" looks at the current epoch only, so it turns false for a device that a
    // rotation left out.
    return syncJson(200, core::Json{{"exists", true},
                                    {"currentEpoch", a.vault->epoch},
                                    {"myWrapPresent", a.vault->wraps.count({device, a.vault->epoch}) > 0},
                                    {"recoveryConfigured", a.vault->recovery.has_value()},
                                    {"pendingDevices", pending}});
}

FakeResponse FakeSyncServer::initVault(Account& a, const RecordedRequest& r) {
    if (a.vault) return syncError(409, "A vault exists already.");
    const std::optional<core::Json> body = syncBody(r);
    if (!body || !isSyncInteger(*body, "epoch") || !body->contains("deviceWrap") ||
        !isWellFormedWrap((*body)["deviceWrap"]))
        return syncError(400, "A vault needs an epoch and a device wrap.");
    // Built apart and moved in once the body has passed, so a refused request leaves the account
    // without a vault.
    Vault vault;
    vault.epoch = (*body)["epoch"].get<std::int64_t>();
    const core::Json& wrap = (*body)["deviceWrap"];
    vault.wraps[{core::toQString(wrap["targetDeviceId"].get<std::string>()), wrap["keyEpoch"].get<std::int64_t>()}] =
        wrap;
    // A recovery entry is optional here: one that is no object is left out and the vault is still
    // created.
    if (body->contains("recovery") && (*body)["recovery"].is_object()) vault.recovery = (*body)["recovery"];
    a.vault = std::move(vault);
    return syncJson(201, core::Json{{"epoch", a.vault->epoch}});
}

FakeResponse FakeSyncServer::uploadWrap(Account& a, const RecordedRequest& r) {
    if (!a.vault) return syncError(404, "No vault.");
    const std::optional<core::Json> body = syncBody(r);
    if (!body || !body->contains("wrap") || !isWellFormedWrap((*body)["wrap"]))
        return syncError(400, "A wrap is missing or malformed.");
    const core::Json& wrap = (*body)["wrap"];
    const QString target = core::toQString(wrap["targetDeviceId"].get<std::string>());
    // Filed under the wrap's own epoch, which need not be the current one. A wrap for the same
    // device and epoch is replaced.
    a.vault->wraps[{target, wrap["keyEpoch"].get<std::int64_t>()}] = wrap;
    // A wrap for a device is its approval: a removed one is let in again.
    a.removedDevices.remove(target);
    // Both sources of the pending list have to be cleared, this one and the device's flag below,
    // or vaultStatus would go on listing the device.
    a.pendingDevices.removeAll(target);
    // The target may have no registered device, in which case the wrap is stored all the same.
    // previouslyRevoked is left set, so a readmitted device can still be told from a new one.
    if (Device* d = findDevice(a, target)) {
        d->pending = false;
        d->removed = false;
        d->wantsSync = false;
    }
    return syncJson(200, core::Json{{"stored", true}});
}

FakeResponse FakeSyncServer::myWrap(Account& a, const RecordedRequest& r) {
    const QString device = QString::fromUtf8(r.header("x-device-id"));
    // Tested before the vault and the wraps: removal does not delete a device's wrap, so without
    // this check a removed device would still receive it.
    if (a.removedDevices.contains(device)) return syncError(403, "This device was removed.");
    if (!a.vault) return syncError(404, "No vault.");
    const auto it = a.vault->wraps.find({device, a.vault->epoch});
    if (it == a.vault->wraps.end()) return syncError(404, "No wrap for this device.");
    return syncJson(200, it->second);
}

FakeResponse FakeSyncServer::setRecovery(Account& a, const RecordedRequest& r) {
    if (!a.vault) return syncError(404, "No vault.");
    const std::optional<core::Json> body = syncBody(r);
    if (!body || !body->contains("recovery") || !(*body)["recovery"].is_object() || !body->contains("replace") ||
        !(*body)["replace"].is_boolean())
        return syncError(400, "A recovery entry and replace are needed.");
    // An existing entry is overwritten only on an explicit replace; with none present, both values
    // of replace store it.
    if (a.vault->recovery && !(*body)["replace"].get<bool>()) return syncError(409, "A recovery entry exists already.");
    a.vault->recovery = (*body)["recovery"];
    return syncJson(200, core::Json{{"stored", true}});
}

FakeResponse FakeSyncServer::rotate(Account& a, const RecordedRequest& r) {
    if (!a.vault) return syncError(404, "No vault.");
    const std::optional<core::Json> body = syncBody(r);
    if (!body || !isSyncInteger(*body, "epoch") || !body->contains("wraps") || !(*body)["wraps"].is_array())
        return syncError(400, "A rotation needs an epoch and its wraps.");
    const std::int64_t epoch = (*body)["epoch"].get<std::int64_t>();
    // Only the direct successor is taken: from epoch 3 that is 4. Of two devices rotating from 3,
    // the second finds the vault at 4 and gets 409.
    if (epoch != a.vault->epoch + 1) return syncError(409, "That epoch is not the next one.");
    // All wraps are checked before anything is changed, so one bad wrap leaves the epoch and the
    // stored wraps as they were.
    for (const core::Json& wrap : (*body)["wraps"])
        if (!isWellFormedWrap(wrap) || wrap["keyEpoch"].get<std::int64_t>() != epoch)
            return syncError(400, "A wrap is malformed or of another epoch.");
    a.vault->epoch = epoch;
    for (const core::Json& wrap : (*body)["wraps"]) {
        const QString target = core::toQString(wrap["targetDeviceId"].get<std::string>());
        a.vault->wraps[{target, epoch}] = wrap;
        // The target "recovery" also refreshes the "wrap" member inside the recovery entry,
        // keeping its other members. Without this the entry would still carry the wrap of the
        // former epoch.
        if (target == QLatin1String("recovery") && a.vault->recovery) (*a.vault->recovery)["wrap"] = wrap;
    }
    return syncJson(200, core::Json{{"epoch", epoch}});
}

// ---- devices -------------------------------------------------------------------------------------

FakeResponse FakeSyncServer::registerDevice(Account& a, const RecordedRequest& r) {
    const std::optional<core::Json> body = syncBody(r);
    if (!body || !isSyncText(*body, "deviceId") || !isSyncText(*body, "x25519Pub") ||
        !isSyncText(*body, "ed25519Pub") || !isSyncText(*body, "platform") || !isSyncInteger(*body, "e2eeVersion"))
        return syncError(400, "A registration needs the device and its keys.");
    const QString id = core::toQString((*body)["deviceId"].get<std::string>());
    // A removed device stays shut out until uploadWrap stores a wrap for it. The "code" member
    // sets this 403 apart from the plain error bodies.
    if (a.removedDevices.contains(id))
        return syncJson(403, core::Json{{"code", "revoked"}, {"error", "This device was removed."}});
    Device* d = findDevice(a, id);
    // Registering again updates the existing entry, so its pending, wantsSync and
    // previouslyRevoked flags survive and its place in the list stays.
    if (!d) d = &a.devices.emplace_back(id, Device{}).second;
    d->x25519Pub = core::toQString((*body)["x25519Pub"].get<std::string>());
    d->ed25519Pub = core::toQString((*body)["ed25519Pub"].get<std::string>());
    d->platform = core::toQString((*body)["platform"].get<std::string>());
    // Absent lists reset to empty ones rather than keeping those of an earlier registration;
    // deviceDirectory then leaves the member out.
    d->endorsements = body->contains("endorsements") ? (*body)["endorsements"] : core::Json::array();
    d->rotations = body->contains("rotations") ? (*body)["rotations"] : core::Json::array();
    // A counter instead of the clock gives each contact a later "lastSeen" than the one before,
    // however fast a test runs.
    d->seenAt = nextSeen_++;
    return syncJson(200, core::Json{{"registered", true}});
}

FakeResponse FakeSyncServer::requestAccess(Account& a, const RecordedRequest& r, bool again) {
    const QString id = QString::fromUtf8(r.header("x-device-id"));
    Device* d = findDevice(a, id);
    if (!d) return syncError(404, "This device is not registered.");
    // Only the repeated request replaces the keys, and its body is checked before the device is
    // changed.
    if (again) {
        const std::optional<core::Json> body = syncBody(r);
        if (!body || !isSyncText(*body, "x25519Pub") || !isSyncText(*body, "ed25519Pub") ||
            !isSyncText(*body, "platform"))
            return syncError(400, "A repeated request needs the device's keys.");
        d->x25519Pub = core::toQString((*body)["x25519Pub"].get<std::string>());
        d->ed25519Pub = core::toQString((*body)["ed25519Pub"].get<std::string>());
    }
    d->pending = true;
    // It asks to sync before anyone turned sync on: the others are asked to set up the vault.
    d->wantsSync = !a.vault;
    d->seenAt = nextSeen_++;
    return syncJson(200, core::Json{{"requested", true}});
}

FakeResponse FakeSyncServer::listDevices(Account& a, const RecordedRequest& r) {
    const QString caller = QString::fromUtf8(r.header("x-device-id"));
    core::Json rows = core::Json::array();
    // Removed devices are listed too, with "enrolled" false even if a wrap for the current epoch
    // is still stored; deviceDirectory skips them.
    for (const auto& [id, d] : a.devices) {
        core::Json row{{"deviceId", id.toStdString()},
                       {"platform", d.platform.toStdString()},
                       {"lastSeen", syncedStamp(d.seenAt).toStdString()},
                       {"enrolled", a.vault && a.vault->wraps.count({id, a.vault->epoch}) > 0 && !d.removed},
                       {"pending", d.pending},
                       {"previouslyRevoked", d.previouslyRevoked},
                       {"wantsSync", d.wantsSync},
                       {"x25519Pub", d.x25519Pub.toStdString()},
                       {"ed25519Pub", d.ed25519Pub.toStdString()},
                       {"isCaller", id == caller}};
        rows.push_back(std::move(row));
    }
    return syncJson(200, core::Json{{"devices", std::move(rows)}});
}

FakeResponse FakeSyncServer::deviceDirectory(const RecordedRequest& r) {
    // "/users/<uid>/devices", the uid one path segment.
    const QString target = QString::fromUtf8(r.rawTarget).section(QLatin1Char('?'), 0, 0);
    // The leading slash yields an empty first part: "/users/u1/devices" splits into "", "users",
    // "u1" and "devices", hence four parts with the uid at index 2.
    const QStringList parts = target.split(QLatin1Char('/'));
    if (parts.size() != 4 || parts[3] != QLatin1String("devices")) return syncError(404, "No such route.");
    // Decoded after the split, so a uid containing an encoded slash stays one segment.
    const QString uid = QUrl::fromPercentEncoding(parts[2].toUtf8());
    const QByteArray auth = r.header("authorization");
    // handle() has already accepted the token; here it has to belong to the very user named in the
    // path.
    if (userOf(QString::fromUtf8(auth.mid(7))) != uid) return syncError(403, "Not your account.");
    core::Json rows = core::Json::array();
    for (const auto& [id, d] : users_[uid].devices) {
        if (d.removed) continue;
        core::Json row{{"deviceId", id.toStdString()},
                       {"x25519Pub", d.x25519Pub.toStdString()},
                       {"ed25519Pub", d.ed25519Pub.toStdString()}};
        if (!d.endorsements.empty()) row["endorsements"] = d.endorsements;
        if (!d.rotations.empty()) row["rotations"] = d.rotations;
        rows.push_back(std::move(row));
    }
    return syncJson(200, core::Json{{"devices", std::move(rows)}});
}

FakeResponse FakeSyncServer::deleteDevice(Account& a, const RecordedRequest& r) {
    // The identifier is the one segment after "/me/devices/", decoded.
    const QByteArray prefix = "/me/devices/";
    QByteArray raw = r.rawTarget;
    // The query is cut off and the slash test done on the raw text, before decoding, so an encoded
    // slash in the identifier is allowed while a real one is not.
    if (const qsizetype query = raw.indexOf('?'); query >= 0) raw.truncate(query);
    if (!raw.startsWith(prefix) || raw.mid(prefix.size()).contains('/')) return syncError(404, "No such route.");
    const QString id = QUrl::fromPercentEncoding(raw.mid(prefix.size()));
    Device* d = findDevice(a, id);
    // A second deletion of the same device finds it already removed and gets 404.
    if (!d || d->removed) return syncError(404, "No such device.");
    // The entry is flagged rather than erased, so listDevices can still report
    // "previouslyRevoked". The identifier also goes into removedDevices, which registerDevice and
    // myWrap consult.
    d->removed = true;
    d->pending = false;
    d->previouslyRevoked = true;
    a.removedDevices.insert(id);
    return FakeResponse::empty(204);
}

// ---- records -------------------------------------------------------------------------------------

FakeResponse FakeSyncServer::putRecords(Account& a, const RecordedRequest& r) {
    std::optional<std::vector<core::Json>> records = uploadedRecords(r.body);
    if (!records) return syncError(400, "Records are missing.");
    // The whole batch is checked before the first record is stored, so one malformed record means
    // none is taken.
    for (const core::Json& e : *records)
        if (!isWellFormedEnvelope(e)) return syncError(400, "A record is malformed.");
    std::int64_t accepted = 0;
    std::int64_t ignored = 0;
    for (core::Json& e : *records) {
        const QString id = core::toQString(e["sessionId"].get<std::string>());
        // The stamp is the server's to give; whatever a client sent is dropped so that it reaches
        // neither the history nor the comparison.
        e.erase("syncedAt");
        // Looked up afresh for each record, so two versions of one session in the same batch are
        // weighed against each other in turn.
        const auto old = a.records.find(id);
        if (old != a.records.end()) {
            // The newest version of a note stays: an older one is ignored.
            if (sameEnvelope(old->second.envelope, e) || !newerVersion(e, old->second.envelope)) {
                // The held record keeps its number, so uploading the same text again does not send
                // it to clients a second time.
                ++ignored;
                continue;
            }
        }
        // Copied before the stamp is added and before the envelope is moved away below.
        a.history[id].push_back(e);
        // A new version moves to the end of the order: a session stored as number 1 and changed as
        // number 5 is due again for a client whose cursor stands at 3.
        const std::int64_t seq = nextSeq_++;
        e["syncedAt"] = syncedStamp(seq).toStdString();
        // Replacing the whole StoredRecord also drops the text getRecords had cached for the
        // former envelope.
        a.records[id] = StoredRecord{seq, std::move(e)};
        ++accepted;
    }
    return syncJson(200, core::Json{{"accepted", accepted}, {"ignored", ignored}});
}

QString FakeSyncServer::cursorAt(std::int64_t seq) {
    // One position has one cursor: asking again for the same number returns the same text, so an
    // empty page hands back the cursor it was asked with.
    for (auto it = cursors_.cbegin(); it != cursors_.cend(); ++it)
        if (it.value() == seq) return it.key();
    // The first cursor, for number 12, reads "pos/1+12". The text is not parsed on return; it is
    // looked up in cursors_, which is why it has to come back exactly, with its '/' and '+'
    // intact.
    const QString cursor = QStringLiteral("pos/%1+%2").arg(cursors_.size() + 1).arg(seq);
    cursors_.insert(cursor, seq);
    return cursor;
}

core::Json FakeSyncServer::handedOut(const core::Json& stored) const {
    // Works on a copy, so the stored envelope stays whole and a rule can be changed between two
    // requests.
    core::Json e = stored;
    const auto id = e.find("sessionId");
    if (id == e.end() || !id->is_string()) return e;
    const auto rule = tampers_.find(core::toQString(id->get<std::string>()));
    if (rule == tampers_.end()) return e;
    switch (rule->second.how) {
    case Tamper::flipCtByte: {
        // The middle character moves to a neighbour in the alphabet: one changed bit or more.
        std::string ct = e["ct"].get<std::string>();
        char& c = ct[ct.size() / 2];
        // 'A' becomes 'B' and any other character becomes 'A', so the text differs at that place
        // while its length stays the same: "AAAA" turns into "AABA".
        c = c == 'A' ? 'B' : 'A';
        e["ct"] = ct;
        break;
    }
    case Tamper::changePlainField: {
        const std::string field = rule->second.field.toStdString();
        // The change keeps the type where it can: text gains an "x", 3 becomes 4, true becomes
        // false. A missing field is created by this lookup as null and ends up true.
        core::Json& v = e[field];
        if (v.is_string())
            v = v.get<std::string>() + "x";
        else if (v.is_number_integer())
            v = v.get<std::int64_t>() + 1;
        else
            v = !(v.is_boolean() && v.get<bool>());
        break;
    }
    case Tamper::relabelEpoch: e["keyEpoch"] = e["keyEpoch"].get<std::int64_t>() + 1; break;
    case Tamper::dropCt: e.erase("ct"); break;
    case Tamper::epochAsText: e["keyEpoch"] = std::to_string(e["keyEpoch"].get<std::int64_t>()); break;
    // Four characters more than 32 MiB, 33554436 in all.
    case Tamper::oversizeCt: e["ct"] = std::string(32 * 1024 * 1024 + 4, 'A'); break;
    }
    return e;
}

FakeResponse FakeSyncServer::getRecords(Account& a, const RecordedRequest& r) {
    std::int64_t after = 0;
    QString asked;
    if (r.query.hasQueryItem(QStringLiteral("cursor"))) {
        asked = r.query.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        // Only cursors this object gave out are known; any other text is refused rather than read
        // as the start.
        if (!cursors_.contains(asked)) return syncError(400, "Unknown cursor.");
        after = cursors_.value(asked);
    }
    bool limitRead = true;
    // The flag separates unreadable text from a number: "abc" converts to 0 with limitRead false
    // and is refused. Without the parameter a page holds up to 100 records.
    std::int64_t limit = r.query.hasQueryItem(QStringLiteral("limit"))
                             ? r.query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitRead)
                             : 100;
    if (!limitRead || limit < 1 || limit > 500) return syncError(400, "The limit must be 1 to 500.");

    // Pointers into the account's map, so the text cache can be filled in place; nothing is added
    // to or removed from the map while they are in use.
    std::vector<StoredRecord*> due;
    for (auto& [id, record] : a.records)
        if (record.seq > after) due.push_back(&record);
    // Sorting has to come before the cut, because the cursor is the last number sent. With 4, 9
    // and 7 due and a limit of 2, the page holds 4 and 7, and 9 follows next time; cutting
    // unsorted could skip 7 for good.
    std::sort(due.begin(), due.end(), [](const StoredRecord* x, const StoredRecord* y) { return x->seq < y->seq; });
    if (std::int64_t(due.size()) > limit) due.resize(std::size_t(limit));

    // Written record by record into the answer: a page of long ciphertexts is
    // held once here, not as a tree, its text and a copy of that.
    QByteArray body("{\"records\":[");
    // Stays at the asked position if nothing is due. With repeatCursor_ set, a request that
    // brought a cursor gets that same one back, even though records were sent.
    std::int64_t last = after;
    for (StoredRecord* record : due) {
        // Every due number is greater than after, so the two are equal only ahead of the first
        // record, which therefore gets no comma.
        if (last != after) body.append(',');
        // While any rule is set, the cache is neither read nor filled: altered text does not stay
        // behind in it, and a cached text cannot hide a rule.
        if (!tampers_.empty()) {
            const std::string text = core::json::dumpCompact(handedOut(record->envelope));
            body.append(text.data(), qsizetype(text.size()));
        } else {
            // Serialised on the first request and reused for later ones; storing a new version
            // replaces the record and its text with it.
            if (record->text.empty()) record->text = core::json::dumpCompact(record->envelope);
            body.append(record->text.data(), qsizetype(record->text.size()));
        }
        last = record->seq;
    }
    // The position after this page; an empty page hands back where it was asked.
    const QString next = repeatCursor_ && !asked.isEmpty() ? asked : cursorAt(last);
    body.append("],\"nextCursor\":");
    // Passed through the JSON writer so that the cursor comes out quoted and escaped.
    body.append(QByteArray::fromStdString(core::json::dumpCompact(core::Json(next.toStdString()))));
    body.append('}');
    return FakeResponse::json(200, std::move(body));
}

}  // namespace fakes
