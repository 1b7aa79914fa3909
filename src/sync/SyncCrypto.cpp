/*
 * Turns each sync operation into a JSON argument text, hands it to the runtime under the
 * operation's name and decodes the answer into a typed record. An operation first waits for
 * ensureStarted(), then builds its request, then calls the runtime. Key, sealing and merge
 * operations go through callText and are decoded as plain results, while vault and record storage
 * goes through callAsyncText or callAsyncUtf8, whose errors keep their status. Argument records
 * only write themselves and result records only read themselves, through constant field tables. A
 * page of pulled records is special: it keeps its raw text, so that each ciphertext can be read
 * out later, one at a time.
 */
#include "sync/SyncCrypto.h"

#include "core/JsonFields.h"
#include "core/ReleaseInPieces.h"
#include "sync/SealedRecordText.h"

namespace syncing {

namespace json = core::json;
using json::member;
using json::Need;

namespace {

// A member of a result record: read, never written.
template <auto m, class Record>
constexpr json::Field<Record> readField(std::string_view key, Need need) {
    // The last slot of a field is its writer; null here means that a record described by such
    // fields can be read but has no way to be written back.
    return {key, need, json::into<m>, nullptr};
}

// The argument of the operations that take none.
struct EmptyArgs {
    // Gives the text {}, so operations without arguments still send a JSON object and go through
    // argsText like the others.
    void write(json::Writer& w) const {
        w.beginObject();
        w.endObject();
    }
};

// The local argument records of single operations.
struct PassphraseArgs {
    // This and the argument records below hold references, not copies. They may only live as
    // temporaries inside the argsText call, which has finished the whole text before the coroutine
    // suspends again; what they refer to is the operation's own parameters, kept in the coroutine
    // frame.
    const QString& passphrase;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "passphrase", passphrase);
        w.endObject();
    }
};
struct UnlockArgs {
    // The entry writes itself as a nested object, so the text has the form
    // {"entry":{...},"passphrase":"..."}.
    const RecoveryEntry& entry;
    const QString& passphrase;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "entry", entry);
        member(w, "passphrase", passphrase);
        w.endObject();
    }
};
struct UploadWrapArgs {
    const VaultWrap& wrap;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "wrap", wrap);
        w.endObject();
    }
};
struct SetRecoveryArgs {
    const RecoveryEntry& recovery;
    // Always written, false included, so the receiver is told the choice explicitly and needs no
    // default.
    bool replace;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "recovery", recovery);
        member(w, "replace", replace);
        w.endObject();
    }
};
// What rotate() stores: the epoch and the wraps, without the new vault key that rotateVaultKey()
// returned beside them.
struct RotateStoreArgs {
    std::int64_t epoch;
    const std::vector<VaultWrap>& wraps;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "epoch", epoch);
        member(w, "wraps", wraps);
        w.endObject();
    }
};
// Asking for the first page with a limit of 50 gives {"limit":50}; asking for the next with cursor
// "a" gives {"cursor":"a","limit":50}.
struct GetRecordsArgs {
    const std::optional<QString>& cursor;  // left out when absent
    std::int64_t limit;
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "cursor", cursor);
        member(w, "limit", limit);
        w.endObject();
    }
};
// With nothing stored yet the text holds "incoming" alone, so the two cases differ by the presence
// of the key and not by a null.
struct MergeArgs {
    const SyncCrypto::MergeCandidate& incoming;
    const std::optional<SyncCrypto::MergeCandidate>& stored;  // left out when absent
    void write(json::Writer& w) const {
        w.beginObject();
        member(w, "incoming", incoming);
        member(w, "stored", stored);
        w.endObject();
    }
};

// The local result records: one member each.
struct VaultKeyResult {
    QString vaultKey;
};
// Shared by generateVaultKey and unwrapVaultKey, which both answer with a bare key. Required: an
// answer without the member is a decoding failure and does not pass as an empty key.
constexpr json::Field<VaultKeyResult> kVaultKeyResultFields[] = {
    readField<&VaultKeyResult::vaultKey, VaultKeyResult>("vaultKey", Need::required),
};
struct RecoveryPrivResult {
    QString recoveryPriv;
};
constexpr json::Field<RecoveryPrivResult> kRecoveryPrivResultFields[] = {
    readField<&RecoveryPrivResult::recoveryPriv, RecoveryPrivResult>("recoveryPriv", Need::required),
};
// Optional on purpose: an answer without a payload is a valid one and reaches the caller as none,
// which is different from an empty string.
struct PayloadResult {
    std::optional<QString> payloadJson;  // none for a deletion
};
constexpr json::Field<PayloadResult> kPayloadResultFields[] = {
    readField<&PayloadResult::payloadJson, PayloadResult>("payloadJson", Need::optional),
};
// The same answer as PayloadResult, but kept as UTF-8 bytes, which spares a large payload the
// conversion to QString.
struct PayloadUtf8Result {
    std::optional<std::string> payloadJson;  // none for a deletion
};
// A hand-written reader in place of json::into. A number, object or array under the key is refused
// with the key's name in the error, and the string is built in place inside the optional.
void readPayloadUtf8(json::Reader& r, PayloadUtf8Result& out, const char* key) {
    if (r.peek() != json::Reader::Type::string) throw core::JsonDecodeError(key, "expected a string");
    out.payloadJson.emplace(r.string());
}
constexpr json::Field<PayloadUtf8Result> kPayloadUtf8ResultFields[] = {
    {"payloadJson", Need::optional, readPayloadUtf8, nullptr},
};
struct WinsResult {
    // The initial value is no fallback answer: the field is required, so a result without it fails
    // to decode and does not read as "incoming loses".
    bool wins = false;
};
constexpr json::Field<WinsResult> kWinsResultFields[] = {
    readField<&WinsResult::wins, WinsResult>("wins", Need::required),
};

// Works for any record with a write(json::Writer&): the record becomes JSON text first and is then
// converted to the QString that SyncArgs takes.
template <class Args>
SyncArgs argsText(const Args& args) {
    return SyncArgs::fromText(core::toQString(json::toText(args)));
}

// The "ok" of a result envelope's text, read straight into `T`; malformedResult
// for `op` when it does not decode. `async`: an error keeps its status.
template <class T, class Read>
std::optional<T> readOk(const QString& op, QString text, bool async, bool optional, Read&& read) {
    // Filled only if readSyncResult runs the callback. With `optional` set it may still be none at
    // the end, which is how an absent result reaches the caller; without it, the callers below
    // count on either a value or a thrown error.
    std::optional<T> value;
    readSyncResult(op, std::move(text), async, optional, [&value, &read](json::Reader& r) { value.emplace(read(r)); });
    return value;
}
// For operations that must answer. The dereference needs a value, and it holds because `optional`
// is false: a missing "ok" is an error in readSyncResult and never comes back as none. `async`
// must match the runtime call that produced the text.
template <json::ReadableRecord T>
T requiredOk(const QString& op, QString text, bool async) {
    return *readOk<T>(op, std::move(text), async, false, [](json::Reader& r) { return T::read(r); });
}
// For storage queries where "there is none" is a proper answer, such as no wrap for this device.
// Async is fixed to true because the callers all use callAsyncText.
template <json::ReadableRecord T>
std::optional<T> optionalOk(const QString& op, const QString& text) {
    return readOk<T>(op, text, true, true, [](json::Reader& r) { return T::read(r); });
}
// Like requiredOk, for the small local results that have a field table but no read() of their own.
// Async is fixed to false, so use it only on answers from callText.
template <class T, std::size_t N>
T fieldsOk(const QString& op, QString text, const json::Field<T> (&fields)[N]) {
    return *readOk<T>(op, std::move(text), false, false,
                      [&fields](json::Reader& r) { return json::readRecord(r, fields); });
}
// Any value, null included, for the operations whose answer is ignored.
void ignoredOk(const QString& op, const QString& text) {
    // The answer still has to be parsed although its value is dropped: this is where an error in
    // the envelope is raised. Without it a failed upload or deletion would look like a success.
    readSyncResult(op, text, true, true, [](json::Reader& r) { r.skip(); });
}

}  // namespace

// ---- argument records ------------------------------------------------------------------------

void SyncCrypto::WrapArgs::write(json::Writer& w) const {
    // The member names here and in the records below are the contract with the runtime. Renaming a
    // C++ field is harmless, but changing a quoted key changes what is sent.
    w.beginObject();
    member(w, "vaultKey", vaultKey);
    member(w, "uid", uid);
    member(w, "targetDeviceId", targetDeviceId);
    member(w, "targetX25519Pub", targetX25519Pub);
    member(w, "keyEpoch", keyEpoch);
    member(w, "wrappedBy", wrappedBy);
    member(w, "wrapperEd25519Priv", wrapperEd25519Priv);
    w.endObject();
}

void SyncCrypto::UnwrapArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "wrap", wrap);
    member(w, "uid", uid);
    member(w, "myDeviceId", myDeviceId);
    member(w, "myX25519Priv", myX25519Priv);
    member(w, "wrapperEd25519Pub", wrapperEd25519Pub);
    w.endObject();
}

void SyncCrypto::EncryptArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "vaultKey", vaultKey);
    member(w, "uid", uid);
    member(w, "sessionId", sessionId);
    // Written by hand because member() leaves an absent optional out, while this key has to be
    // present in every case, as a string or as null. encryptRecord moves the payload out
    // beforehand, so on that path null is what gets written.
    w.key("payloadJson");
    if (payloadJson)
        w.string(*payloadJson);
    else
        w.null();
    member(w, "keyEpoch", keyEpoch);
    member(w, "editedAt", editedAt);
    member(w, "editDeviceId", editDeviceId);
    member(w, "deleted", deleted);
    w.endObject();
}

void SyncCrypto::DecryptArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "vaultKey", vaultKey);
    member(w, "uid", uid);
    member(w, "envelope", envelope);
    w.endObject();
}

// Used nested, as "incoming" and "stored" of MergeArgs. It carries only the edit time, the editing
// device and the deletion mark, so no note content is needed to decide a merge.
void SyncCrypto::MergeCandidate::write(json::Writer& w) const {
    w.beginObject();
    member(w, "editedAt", editedAt);
    member(w, "editDeviceId", editDeviceId);
    member(w, "deleted", deleted);
    w.endObject();
}

void SyncCrypto::WrapToRecoveryArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "vaultKey", vaultKey);
    member(w, "uid", uid);
    member(w, "recoveryPub", recoveryPub);
    member(w, "keyEpoch", keyEpoch);
    member(w, "wrappedBy", wrappedBy);
    member(w, "wrapperEd25519Priv", wrapperEd25519Priv);
    w.endObject();
}

void SyncCrypto::RotationTarget::write(json::Writer& w) const {
    w.beginObject();
    member(w, "deviceId", deviceId);
    member(w, "x25519Pub", x25519Pub);
    w.endObject();
}

// Each entry of remainingDevices writes itself through RotationTarget::write, giving an array of
// {"deviceId":...,"x25519Pub":...}. A device left out of that list is not named anywhere in the
// request.
void SyncCrypto::RotateArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "uid", uid);
    member(w, "currentEpoch", currentEpoch);
    member(w, "remainingDevices", remainingDevices);
    member(w, "recovery", recovery);
    member(w, "rotatedBy", rotatedBy);
    member(w, "rotatorEd25519Priv", rotatorEd25519Priv);
    w.endObject();
}

void SyncCrypto::InitVaultArgs::write(json::Writer& w) const {
    w.beginObject();
    member(w, "epoch", epoch);
    member(w, "recovery", recovery);
    member(w, "deviceWrap", deviceWrap);
    w.endObject();
}

// ---- result records ----------------------------------------------------------------------------

static constexpr json::Field<SyncCrypto::VaultStatus> kVaultStatusFields[] = {
    readField<&SyncCrypto::VaultStatus::exists, SyncCrypto::VaultStatus>("exists", Need::required),
    readField<&SyncCrypto::VaultStatus::currentEpoch, SyncCrypto::VaultStatus>("currentEpoch", Need::required),
    readField<&SyncCrypto::VaultStatus::myWrapPresent, SyncCrypto::VaultStatus>("myWrapPresent", Need::required),
    readField<&SyncCrypto::VaultStatus::recoveryConfigured, SyncCrypto::VaultStatus>("recoveryConfigured",
                                                                                     Need::optional),
    readField<&SyncCrypto::VaultStatus::pendingDevices, SyncCrypto::VaultStatus>("pendingDevices", Need::required),
};
// Only the verdict itself is required; the reason may be missing, so callers must not rely on it
// being there.
static constexpr json::Field<SyncCrypto::PassphraseVerdict> kPassphraseVerdictFields[] = {
    readField<&SyncCrypto::PassphraseVerdict::ok, SyncCrypto::PassphraseVerdict>("ok", Need::required),
    readField<&SyncCrypto::PassphraseVerdict::reason, SyncCrypto::PassphraseVerdict>("reason", Need::optional),
};
static constexpr json::Field<SyncCrypto::CreatedRecovery> kCreatedRecoveryFields[] = {
    readField<&SyncCrypto::CreatedRecovery::entry, SyncCrypto::CreatedRecovery>("entry", Need::required),
    readField<&SyncCrypto::CreatedRecovery::recoveryPriv, SyncCrypto::CreatedRecovery>("recoveryPriv", Need::required),
};
static constexpr json::Field<SyncCrypto::RotationResult> kRotationResultFields[] = {
    readField<&SyncCrypto::RotationResult::newVaultKey, SyncCrypto::RotationResult>("newVaultKey", Need::required),
    readField<&SyncCrypto::RotationResult::epoch, SyncCrypto::RotationResult>("epoch", Need::required),
    readField<&SyncCrypto::RotationResult::wraps, SyncCrypto::RotationResult>("wraps", Need::required),
};
// Both members are required, so an answer that leaves out either one is refused as malformed and
// is not taken for a partial success.
static constexpr json::Field<SyncCrypto::UpsertResult> kUpsertResultFields[] = {
    readField<&SyncCrypto::UpsertResult::accepted, SyncCrypto::UpsertResult>("accepted", Need::required),
    readField<&SyncCrypto::UpsertResult::ignored, SyncCrypto::UpsertResult>("ignored", Need::required),
};
static constexpr json::Field<SyncCrypto::RejectedRecord> kRejectedRecordFields[] = {
    readField<&SyncCrypto::RejectedRecord::sessionId, SyncCrypto::RejectedRecord>("sessionId", Need::optional),
    readField<&SyncCrypto::RejectedRecord::reason, SyncCrypto::RejectedRecord>("reason", Need::required),
};
// The records without their ciphertexts, and where each starts.
static void readPageRecords(json::Reader& r, SyncCrypto::RecordPage& page, const char* key) {
    // The two vectors run in parallel: recordAt[i] belongs to records[i]. Both are emptied first
    // and grow together below, because takeCiphertext checks its index against records but uses it
    // on recordAt.
    page.records.clear();
    page.recordAt.clear();
    // A null list counts as an empty page; any other non-array is an error.
    if (r.peek() == json::Reader::Type::null) return r.null();
    if (r.peek() != json::Reader::Type::array) throw core::JsonDecodeError(key, "expected an array");
    // beginArray() is false for an empty array, so the body, which reads an element before asking
    // for the next, is entered only when there is one.
    if (r.beginArray()) do {
            // The position has to be noted before the record is read, since reading moves the
            // reader past it. It is an offset into the whole answer text, envelope included, not
            // into the array.
            page.recordAt.push_back(r.position());
            page.records.push_back(SyncEnvelope::readWithoutCiphertext(r));
        } while (r.nextElement());
}

static constexpr json::Field<SyncCrypto::RecordPage> kRecordPageFields[] = {
    {"records", Need::required, readPageRecords, nullptr},
    readField<&SyncCrypto::RecordPage::nextCursor, SyncCrypto::RecordPage>("nextCursor", Need::optional),
    readField<&SyncCrypto::RecordPage::rejected, SyncCrypto::RecordPage>("rejected", Need::optional),
};

// This and the read() methods below only tie a record to its field table; to accept a new member,
// extend the table and the struct.
SyncCrypto::VaultStatus SyncCrypto::VaultStatus::read(json::Reader& r) {
    return json::readRecord(r, kVaultStatusFields);
}
SyncCrypto::PassphraseVerdict SyncCrypto::PassphraseVerdict::read(json::Reader& r) {
    return json::readRecord(r, kPassphraseVerdictFields);
}
SyncCrypto::CreatedRecovery SyncCrypto::CreatedRecovery::read(json::Reader& r) {
    return json::readRecord(r, kCreatedRecoveryFields);
}
SyncCrypto::RotationResult SyncCrypto::RotationResult::read(json::Reader& r) {
    return json::readRecord(r, kRotationResultFields);
}
SyncCrypto::UpsertResult SyncCrypto::UpsertResult::read(json::Reader& r) {
    return json::readRecord(r, kUpsertResultFields);
}
SyncCrypto::RejectedRecord SyncCrypto::RejectedRecord::read(json::Reader& r) {
    return json::readRecord(r, kRejectedRecordFields);
}
SyncCrypto::RecordPage SyncCrypto::RecordPage::read(json::Reader& r) { return json::readRecord(r, kRecordPageFields); }

// Reads the ciphertext of record i out of the kept page text, parsing that one record again. Take
// the records in order with the last one last, because taking it gives up the text. With three
// records, i = 0 and 1 leave the text alone, i = 2 releases it since 2 + 1 == 3, and i = 3 returns
// an empty string.
QString SyncCrypto::RecordPage::takeCiphertext(std::size_t i) {
    if (i >= records.size() || text.isEmpty()) return {};
    // The reader only views the bytes of `text`, without copying the page, so the text must stay
    // unchanged until the envelope has been read.
    json::Reader r(std::string_view(text.constData(), std::size_t(text.size())));
    r.seek(recordAt[i]);
    // Read as the record was: its checks passed then.
    QString ct = SyncEnvelope::read(r).ct;
    // The ciphertext is already a QString of its own here, so the page text is no longer needed.
    // Releasing it earlier would pull the bytes from under the reader.
    if (i + 1 == records.size()) core::releaseInPieces(text);
    return ct;
}

// ---- the operations ------------------------------------------------------------------------------

SyncCrypto::SyncCrypto(std::shared_ptr<SyncRuntime> runtime) : runtime_(std::move(runtime)) {}

// The transport is passed straight on and not kept here, so a later call replaces it for the
// runtime and for every operation that follows.
void SyncCrypto::attach(std::shared_ptr<const server::SyncTransport> transport) {
    runtime_->setTransport(std::move(transport));
}

// Awaited first by every operation, so callers need no start call of their own and the runtime
// starts with the first real use.
QCoro::Task<void> SyncCrypto::ensureStarted() {
    if (started_) co_return;
    // Two operations may start at once; the runtime's second start does nothing.
    co_await runtime_->start();
    // Set only after the start has succeeded. If start() throws, the flag stays false, the
    // operation fails with that error and the next operation tries the start again.
    started_ = true;
}

// Each operation names itself once, in `op`, so its errors carry that name.

QCoro::Task<DeviceKeyMaterial> SyncCrypto::generateDeviceKeys() {
    // The pattern of all operations below. The name serves twice, to choose the runtime's function
    // and to label decoding errors. The last argument of requiredOk is false because the answer
    // came from callText.
    const QString op = QStringLiteral("generateDeviceKeys");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<DeviceKeyMaterial>(op, text, false);
}

QCoro::Task<QString> SyncCrypto::generateVaultKey() {
    const QString op = QStringLiteral("generateVaultKey");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callText(op, request);
    co_return fieldsOk(op, text, kVaultKeyResultFields).vaultKey;
}

// The arguments are taken by value, here and in the other operations, because a coroutine
// parameter must outlive the suspension in ensureStarted(); a reference to a caller's temporary
// could be gone by the time the request is built.
QCoro::Task<VaultWrap> SyncCrypto::wrapVaultKey(WrapArgs args) {
    const QString op = QStringLiteral("wrapVaultKey");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<VaultWrap>(op, text, false);
}

QCoro::Task<QString> SyncCrypto::unwrapVaultKey(UnwrapArgs args) {
    const QString op = QStringLiteral("unwrapVaultKey");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callText(op, request);
    co_return fieldsOk(op, text, kVaultKeyResultFields).vaultKey;
}

QCoro::Task<SyncEnvelope> SyncCrypto::encryptRecord(EncryptArgs args) {
    const QString op = QStringLiteral("encryptRecord");
    co_await ensureStarted();
    // The payload goes beside the record: quoted into it, the engine would
    // take longer to read it back than to seal it.
    std::optional<QString> payload = std::exchange(args.payloadJson, std::nullopt);
    // The order matters: the record is written after the payload was taken out, so its payloadJson
    // is null even when there is a payload, and the real text travels only as the second argument.
    // When args had no payload, none is passed there too.
    const SyncArgs request = SyncArgs::fromText(core::toQString(json::toText(args)), std::move(payload));
    QString text = co_await runtime_->callText(op, request);
    co_return sealedEnvelopeOf(op, std::move(text));
}

QCoro::Task<std::optional<QString>> SyncCrypto::decryptRecord(DecryptArgs args) {
    const QString op = QStringLiteral("decryptRecord");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callText(op, request);
    co_return fieldsOk(op, text, kPayloadResultFields).payloadJson;
}

// Runs the same runtime operation as decryptRecord, so errors carry that name as well. Only the
// decoding differs.
QCoro::Task<std::optional<std::string>> SyncCrypto::decryptRecordUtf8(DecryptArgs args) {
    const QString op = QStringLiteral("decryptRecord");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    QString text = co_await runtime_->callText(op, request);
    // Moved, so that this coroutine does not hold a second reference to a possibly large text
    // while it is decoded.
    co_return fieldsOk(op, std::move(text), kPayloadUtf8ResultFields).payloadJson;
}

QCoro::Task<bool> SyncCrypto::incomingWins(MergeCandidate incoming, std::optional<MergeCandidate> stored) {
    const QString op = QStringLiteral("incomingWins");
    co_await ensureStarted();
    // Both candidates are this coroutine's parameters, so the references in MergeArgs stay valid
    // while the text is built.
    const SyncArgs request = argsText(MergeArgs{incoming, stored});
    const QString text = co_await runtime_->callText(op, request);
    co_return fieldsOk(op, text, kWinsResultFields).wins;
}

// A rejected passphrase is an ordinary result, with ok false, and not an exception; exceptions are
// left for calls that fail.
QCoro::Task<SyncCrypto::PassphraseVerdict> SyncCrypto::checkPassphrase(QString passphrase) {
    const QString op = QStringLiteral("checkPassphrase");
    co_await ensureStarted();
    const SyncArgs request = argsText(PassphraseArgs{passphrase});
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<PassphraseVerdict>(op, text, false);
}

QCoro::Task<SyncCrypto::CreatedRecovery> SyncCrypto::createRecoveryEntry(QString passphrase) {
    const QString op = QStringLiteral("createRecoveryEntry");
    co_await ensureStarted();
    const SyncArgs request = argsText(PassphraseArgs{passphrase});
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<CreatedRecovery>(op, text, false);
}

QCoro::Task<QString> SyncCrypto::unlockRecoveryPriv(RecoveryEntry entry, QString passphrase) {
    const QString op = QStringLiteral("unlockRecoveryPriv");
    co_await ensureStarted();
    const SyncArgs request = argsText(UnlockArgs{entry, passphrase});
    const QString text = co_await runtime_->callText(op, request);
    co_return fieldsOk(op, text, kRecoveryPrivResultFields).recoveryPriv;
}

QCoro::Task<VaultWrap> SyncCrypto::wrapToRecovery(WrapToRecoveryArgs args) {
    const QString op = QStringLiteral("wrapToRecovery");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<VaultWrap>(op, text, false);
}

// Only computes: it returns the new key, its epoch and the wraps. Storing the epoch and wraps is a
// separate step, done by rotate().
QCoro::Task<SyncCrypto::RotationResult> SyncCrypto::rotateVaultKey(RotateArgs args) {
    const QString op = QStringLiteral("rotateVaultKey");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callText(op, request);
    co_return requiredOk<RotationResult>(op, text, false);
}

// The first of the storage operations. They use callAsyncText, and their decoding is told so,
// which lets an error keep its status. None means the call succeeded but had no vault status to
// give.
QCoro::Task<std::optional<SyncCrypto::VaultStatus>> SyncCrypto::vaultStatus() {
    const QString op = QStringLiteral("vaultStatus");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callAsyncText(op, request);
    co_return optionalOk<VaultStatus>(op, text);
}

QCoro::Task<void> SyncCrypto::initVault(InitVaultArgs args) {
    const QString op = QStringLiteral("initVault");
    co_await ensureStarted();
    const SyncArgs request = argsText(args);
    const QString text = co_await runtime_->callAsyncText(op, request);
    // Completing without an exception is the only sign of success the caller gets, as for the
    // other operations that return nothing.
    ignoredOk(op, text);
}

QCoro::Task<void> SyncCrypto::uploadWrap(VaultWrap wrap) {
    const QString op = QStringLiteral("uploadWrap");
    co_await ensureStarted();
    const SyncArgs request = argsText(UploadWrapArgs{wrap});
    const QString text = co_await runtime_->callAsyncText(op, request);
    ignoredOk(op, text);
}

// None is a normal answer here and must be told apart from a failure, which throws.
QCoro::Task<std::optional<VaultWrap>> SyncCrypto::myWrap() {
    const QString op = QStringLiteral("myWrap");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callAsyncText(op, request);
    co_return optionalOk<VaultWrap>(op, text);
}

QCoro::Task<std::optional<RecoveryEntry>> SyncCrypto::fetchRecovery() {
    const QString op = QStringLiteral("fetchRecovery");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callAsyncText(op, request);
    co_return optionalOk<RecoveryEntry>(op, text);
}

QCoro::Task<void> SyncCrypto::setRecovery(RecoveryEntry recovery, bool replace) {
    const QString op = QStringLiteral("setRecovery");
    co_await ensureStarted();
    const SyncArgs request = argsText(SetRecoveryArgs{recovery, replace});
    const QString text = co_await runtime_->callAsyncText(op, request);
    ignoredOk(op, text);
}

QCoro::Task<void> SyncCrypto::deleteRecovery() {
    const QString op = QStringLiteral("deleteRecovery");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callAsyncText(op, request);
    ignoredOk(op, text);
}

QCoro::Task<void> SyncCrypto::deleteVault() {
    const QString op = QStringLiteral("deleteVault");
    co_await ensureStarted();
    const SyncArgs request = argsText(EmptyArgs{});
    const QString text = co_await runtime_->callAsyncText(op, request);
    ignoredOk(op, text);
}

// Stores what rotateVaultKey() computed. The new vault key is not a parameter, so it is not part
// of this request.
QCoro::Task<void> SyncCrypto::rotate(std::int64_t epoch, std::vector<VaultWrap> wraps) {
    const QString op = QStringLiteral("rotate");
    co_await ensureStarted();
    const SyncArgs request = argsText(RotateStoreArgs{epoch, wraps});
    const QString text = co_await runtime_->callAsyncText(op, request);
    ignoredOk(op, text);
}

QCoro::Task<SyncCrypto::UpsertResult> SyncCrypto::putRecords(std::vector<SyncEnvelope> records) {
    const QString op = QStringLiteral("putRecords");
    co_await ensureStarted();
    // The text comes from recordsArgumentText and not from argsText, so a change to how argument
    // records are written does not reach this request.
    const SyncArgs request = SyncArgs::fromText(recordsArgumentText(records));
    const QString text = co_await runtime_->callAsyncText(op, request);
    // Required although the call is asynchronous: the caller needs the accepted and ignored
    // outcome, so an answer without a result is an error.
    co_return requiredOk<UpsertResult>(op, text, true);
}

QCoro::Task<SyncCrypto::RecordPage> SyncCrypto::getRecords(std::optional<QString> cursor, std::int64_t limit) {
    const QString op = QStringLiteral("getRecords");
    co_await ensureStarted();
    const SyncArgs request = argsText(GetRecordsArgs{cursor, limit});
    // Fetched as UTF-8 bytes and not as a QString, because the offsets noted while reading count
    // bytes of exactly this text.
    QByteArray text = co_await runtime_->callAsyncUtf8(op, request);
    RecordPage page;
    readSyncResult(op, text, true, false, [&page](json::Reader& r) { page = RecordPage::read(r); });
    // Must follow the reading: the callback assigns a whole new RecordPage, which would wipe a
    // text set before. Moving the bytes does not change their content, so the offsets in recordAt
    // still fit when takeCiphertext seeks to them.
    page.text = std::move(text);
    co_return page;
}

}  // namespace syncing
