/*
 * Maps the sync records to and from JSON through constant field tables, one table per record. The
 * read and write methods hold no logic of their own: each hands its table to the shared JSON
 * helpers, so a key name or its need is changed in the table and takes effect in both directions.
 * SyncEnvelope has a second table, used for reading alone, which passes over the ciphertext
 * instead of storing it.
 */
#include "sync/WireRecords.h"

#include "core/JsonFields.h"

namespace syncing {

namespace json = core::json;
using json::Need;

// Each table is the written order of its record.

static constexpr json::Field<VaultWrap> kVaultWrapFields[] = {
    json::fieldOf<&VaultWrap::targetDeviceId>("targetDeviceId", Need::required),
    json::fieldOf<&VaultWrap::ephPub>("ephPub", Need::required),
    json::fieldOf<&VaultWrap::salt>("salt", Need::required),
    json::fieldOf<&VaultWrap::nonce>("nonce", Need::required),
    json::fieldOf<&VaultWrap::ct>("ct", Need::required),
    json::fieldOf<&VaultWrap::keyEpoch>("keyEpoch", Need::required),
    json::fieldOf<&VaultWrap::wrappedBy>("wrappedBy", Need::required),
    json::fieldOf<&VaultWrap::sig>("sig", Need::required),
    json::fieldOf<&VaultWrap::rotation>("rotation", Need::optional),
};

// The two optional fields stay unset when their keys are absent. An unset deleted is not the same
// as false: the records' comparison tells them apart.
static constexpr json::Field<SyncEnvelope> kSyncEnvelopeFields[] = {
    json::fieldOf<&SyncEnvelope::sessionId>("sessionId", Need::required),
    json::fieldOf<&SyncEnvelope::ct>("ct", Need::required),
    json::fieldOf<&SyncEnvelope::nonce>("nonce", Need::required),
    json::fieldOf<&SyncEnvelope::keyEpoch>("keyEpoch", Need::required),
    json::fieldOf<&SyncEnvelope::schemaVersion>("schemaVersion", Need::required),
    json::fieldOf<&SyncEnvelope::editedAt>("editedAt", Need::required),
    json::fieldOf<&SyncEnvelope::editDeviceId>("editDeviceId", Need::required),
    json::fieldOf<&SyncEnvelope::deleted>("deleted", Need::optional),
    json::fieldOf<&SyncEnvelope::syncedAt>("syncedAt", Need::optional),
};

// Its text is checked as it is passed over; any other value fails as in kSyncEnvelopeFields.
static void passCiphertext(json::Reader& r, SyncEnvelope& e, const char* key) {
    // Reading the string moves the reader past it, and the result is dropped, so e.ct keeps its
    // empty default. Anything else goes to the ordinary field reader, which keeps the failure the
    // same in both ways of reading.
    if (r.peek() == json::Reader::Type::string)
        (void)r.string();
    else
        json::into<&SyncEnvelope::ct>(r, e, key);
}

// Has to match kSyncEnvelopeFields in everything but the "ct" entry; a field added to one table
// alone would be lost in one of the two reads. "ct" stays required, so a record without it fails
// here too. The entry's last member can be null because this table is passed to readRecord and
// never to writeObject.
static constexpr json::Field<SyncEnvelope> kSyncEnvelopeFieldsWithoutCt[] = {
    json::fieldOf<&SyncEnvelope::sessionId>("sessionId", Need::required),
    {"ct", Need::required, passCiphertext, nullptr},
    json::fieldOf<&SyncEnvelope::nonce>("nonce", Need::required),
    json::fieldOf<&SyncEnvelope::keyEpoch>("keyEpoch", Need::required),
    json::fieldOf<&SyncEnvelope::schemaVersion>("schemaVersion", Need::required),
    json::fieldOf<&SyncEnvelope::editedAt>("editedAt", Need::required),
    json::fieldOf<&SyncEnvelope::editDeviceId>("editDeviceId", Need::required),
    json::fieldOf<&SyncEnvelope::deleted>("deleted", Need::optional),
    json::fieldOf<&SyncEnvelope::syncedAt>("syncedAt", Need::optional),
};

// All are required, so the zeros the struct starts with never stand in for a parameter missing
// from the JSON.
static constexpr json::Field<RecoveryEntry::ArgonParams> kArgonParamsFields[] = {
    json::fieldOf<&RecoveryEntry::ArgonParams::t>("t", Need::required),
    json::fieldOf<&RecoveryEntry::ArgonParams::m>("m", Need::required),
    json::fieldOf<&RecoveryEntry::ArgonParams::p>("p", Need::required),
    json::fieldOf<&RecoveryEntry::ArgonParams::dkLen>("dkLen", Need::required),
};

// argonParams is a nested record with its own table above; a parameter missing there fails this
// record as well.
static constexpr json::Field<RecoveryEntry::EncryptedPrivate> kEncryptedPrivateFields[] = {
    json::fieldOf<&RecoveryEntry::EncryptedPrivate::salt>("salt", Need::required),
    json::fieldOf<&RecoveryEntry::EncryptedPrivate::argonParams>("argonParams", Need::required),
    json::fieldOf<&RecoveryEntry::EncryptedPrivate::nonce>("nonce", Need::required),
    json::fieldOf<&RecoveryEntry::EncryptedPrivate::ct>("ct", Need::required),
};

// An entry without a wrap still decodes, so callers have to test the optional before using it.
static constexpr json::Field<RecoveryEntry> kRecoveryEntryFields[] = {
    json::fieldOf<&RecoveryEntry::recoveryPub>("recoveryPub", Need::required),
    json::fieldOf<&RecoveryEntry::encPriv>("encPriv", Need::required),
    json::fieldOf<&RecoveryEntry::wrap>("wrap", Need::optional),
};

// Both halves of both pairs are required: a stored set lacking one key is refused whole rather
// than read with an empty string in its place.
static constexpr json::Field<DeviceKeyMaterial> kDeviceKeyMaterialFields[] = {
    json::fieldOf<&DeviceKeyMaterial::x25519Priv>("x25519Priv", Need::required),
    json::fieldOf<&DeviceKeyMaterial::x25519Pub>("x25519Pub", Need::required),
    json::fieldOf<&DeviceKeyMaterial::ed25519Priv>("ed25519Priv", Need::required),
    json::fieldOf<&DeviceKeyMaterial::ed25519Pub>("ed25519Pub", Need::required),
};

VaultWrap VaultWrap::read(json::Reader& r) { return json::readRecord(r, kVaultWrapFields); }
// The table is a template argument here, which is why the tables are constexpr with static
// storage; a table built at run time could not be used this way.
void VaultWrap::write(json::Writer& w) const { json::writeObject<kVaultWrapFields>(w, *this); }

SyncEnvelope SyncEnvelope::read(json::Reader& r) { return json::readRecord(r, kSyncEnvelopeFields); }
// The caller gets every other field as read() would give it. The empty ct means "not kept", not
// that the record had no ciphertext.
SyncEnvelope SyncEnvelope::readWithoutCiphertext(json::Reader& r) {
    return json::readRecord(r, kSyncEnvelopeFieldsWithoutCt);
}
// Writes with the full table whichever way the record was read. One that came from
// readWithoutCiphertext has lost its ciphertext, so it must not be written in place of the
// original.
void SyncEnvelope::write(json::Writer& w) const { json::writeObject<kSyncEnvelopeFields>(w, *this); }

RecoveryEntry::ArgonParams RecoveryEntry::ArgonParams::read(json::Reader& r) {
    return json::readRecord(r, kArgonParamsFields);
}
void RecoveryEntry::ArgonParams::write(json::Writer& w) const { json::writeObject<kArgonParamsFields>(w, *this); }

RecoveryEntry::EncryptedPrivate RecoveryEntry::EncryptedPrivate::read(json::Reader& r) {
    return json::readRecord(r, kEncryptedPrivateFields);
}
void RecoveryEntry::EncryptedPrivate::write(json::Writer& w) const {
    json::writeObject<kEncryptedPrivateFields>(w, *this);
}

RecoveryEntry RecoveryEntry::read(json::Reader& r) { return json::readRecord(r, kRecoveryEntryFields); }
void RecoveryEntry::write(json::Writer& w) const { json::writeObject<kRecoveryEntryFields>(w, *this); }

DeviceKeyMaterial DeviceKeyMaterial::read(json::Reader& r) { return json::readRecord(r, kDeviceKeyMaterialFields); }
void DeviceKeyMaterial::write(json::Writer& w) const { json::writeObject<kDeviceKeyMaterialFields>(w, *this); }

}  // namespace syncing
