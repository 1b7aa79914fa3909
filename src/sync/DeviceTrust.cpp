/*
 * Builds, signs and checks the statements that carry trust between devices, and keeps the
 * resulting set of trusted keys. A statement's members become one JSON array text, which
 * signStatement signs and statementSigned verifies, so signer and verifier must build the same
 * bytes. absorb drives the rest: it looks up a statement's signer among the keys trusted so far,
 * verifies it, then changes the shared maps through remove, trust and keep. Those three check no
 * signature themselves, so verification has to come before them. Time stamps are compared as text,
 * which gives time order only while they all share one format.
 */
#include "sync/DeviceTrust.h"

#include "core/Base64.h"
#include "core/JsonFields.h"

#include <QCryptographicHash>

#include <sodium.h>

#include <algorithm>

namespace syncing {

namespace json = core::json;
using json::Need;

namespace {

// First element of every signed array. The two labels differ, so a signature over one kind of
// statement does not verify as the other; changing a label makes signatures made earlier fail.
const char* const kEndorsementLabel = "quillmere-device-v1";
const char* const kRotationLabel = "quillmere-rotation-v1";

// Keys in sorted order, as the state file keeps them.
constexpr json::Field<Endorsement> kEndorsementFields[] = {
    json::fieldOf<&Endorsement::at>("at", Need::required),
    json::fieldOf<&Endorsement::by>("by", Need::required),
    json::fieldOf<&Endorsement::device>("device", Need::required),
    json::fieldOf<&Endorsement::ed25519Pub>("ed25519Pub", Need::required),
    json::fieldOf<&Endorsement::sig>("sig", Need::required),
    json::fieldOf<&Endorsement::x25519Pub>("x25519Pub", Need::required),
};

constexpr json::Field<RotationNote> kRotationNoteFields[] = {
    json::fieldOf<&RotationNote::at>("at", Need::required),
    json::fieldOf<&RotationNote::by>("by", Need::required),
    json::fieldOf<&RotationNote::epoch>("epoch", Need::required),
    json::fieldOf<&RotationNote::removed>("removed", Need::required),
    json::fieldOf<&RotationNote::sig>("sig", Need::required),
};

// A JSON array keeps the borders between members: "ab","c" and "a","bc" give different texts,
// where plain joining would give the same bytes to sign.
QByteArray statementText(const std::function<void(json::Writer&)>& members) {
    json::Writer w;
    w.beginArray();
    members(w);
    w.endArray();
    return QByteArray::fromStdString(w.take());
}

// A key of exactly `size` bytes, wiped when it goes.
struct WipedSeed {
    QByteArray bytes;
    ~WipedSeed() {
        if (!bytes.isEmpty()) sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    }
};

// libsodium's signing calls take keys and signatures as bare pointers without a length, so the
// exact size has to be established here before the bytes are handed over.
std::optional<QByteArray> statementKeyBytes(const QString& text, qsizetype size) {
    std::optional<QByteArray> bytes = core::base64::decodeStrict(text);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<QString> keyFingerprint(const DeviceKeys& keys) {
    const std::optional<QByteArray> x = core::base64::decodeStrict(keys.x25519Pub);
    const std::optional<QByteArray> ed = core::base64::decodeStrict(keys.ed25519Pub);
    if (!x || x->isEmpty() || !ed || ed->isEmpty()) return std::nullopt;
    // Hashes the decoded bytes rather than the base64 text, in a fixed order: swapping the two
    // keys would give another fingerprint. Ten bytes make 20 hex digits, cut below at 0, 4, 8, 12
    // and 16.
    const QByteArray hex = QCryptographicHash::hash(*x + *ed, QCryptographicHash::Sha256).left(10).toHex().toUpper();
    QStringList groups;
    for (int i = 0; i < hex.size(); i += 4) groups.append(QString::fromLatin1(hex.mid(i, 4)));
    return groups.join(QLatin1Char(' '));
}

QByteArray Endorsement::message(const QString& uid) const {
    return statementText([&](json::Writer& w) {
        w.string(std::string_view(kEndorsementLabel));
        for (const QString* part : {&uid, &device, &x25519Pub, &ed25519Pub, &by, &at}) w.string(*part);
    });
}

Endorsement Endorsement::read(json::Reader& r) { return json::readRecord(r, kEndorsementFields); }
void Endorsement::write(json::Writer& w) const { json::writeObject<kEndorsementFields>(w, *this); }

// The removed ids come last because their number varies. They are signed in the order the note
// holds them, so sorting them after signing would break the signature.
QByteArray RotationNote::message(const QString& uid) const {
    return statementText([&](json::Writer& w) {
        w.string(std::string_view(kRotationLabel));
        w.string(uid);
        w.integer(epoch);
        w.string(at);
        w.string(by);
        for (const QString& id : removed) w.string(id);
    });
}

RotationNote RotationNote::read(json::Reader& r) { return json::readRecord(r, kRotationNoteFields); }
void RotationNote::write(json::Writer& w) const { json::writeObject<kRotationNoteFields>(w, *this); }

QString signStatement(const QByteArray& message, const QString& ed25519Seed) {
    std::optional<QByteArray> seed = statementKeyBytes(ed25519Seed, crypto_sign_SEEDBYTES);
    if (!seed) return {};
    // Moved, not copied: a copy would share the buffer, and the non-const data() in the destructor
    // would then detach and wipe a duplicate instead.
    WipedSeed seedBytes{std::move(*seed)};
    WipedSeed secret{QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized)};
    unsigned char pub[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_seed_keypair(pub, reinterpret_cast<unsigned char*>(secret.bytes.data()),
                             reinterpret_cast<const unsigned char*>(seedBytes.bytes.constData()));
    QByteArray sig(crypto_sign_BYTES, Qt::Uninitialized);
    // No length is asked for, since a detached Ed25519 signature has a fixed size.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secret.bytes.constData()));
    return core::base64::encode(sig);
}

bool statementSigned(const QByteArray& message, const QString& sig, const QString& ed25519Pub) {
    const std::optional<QByteArray> pub = statementKeyBytes(ed25519Pub, crypto_sign_PUBLICKEYBYTES);
    const std::optional<QByteArray> signature = statementKeyBytes(sig, crypto_sign_BYTES);
    // A malformed key or signature counts as not signed, the same answer as a failed verification.
    if (!pub || !signature) return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(pub->constData())) == 0;
}

QString vaultKeyDigest(const QString& vaultKey) {
    return QString::fromLatin1(QCryptographicHash::hash(vaultKey.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// ---- the trusted keys

const DeviceTrust::Trusted* DeviceTrust::find(const QString& device) const {
    // The pointer leads into the map: it lasts until this device's entry is erased, and trust()
    // for the same device overwrites what it points to.
    const auto it = devices.find(device);
    return it == devices.end() ? nullptr : &it->second;
}

QStringList DeviceTrust::absorb(const QString& uid, const QString& self, const DeviceKeys& selfKeys,
                                const std::vector<Endorsement>& endorsementsOffered,
                                const std::vector<RotationNote>& rotationsOffered) {
    // The signing key of a device trusted now, this computer's included.
    const auto signerKey = [&](const QString& by) -> const QString* {
        if (by == self) return &selfKeys.ed25519Pub;
        const Trusted* t = find(by);
        return t ? &t->keys.ed25519Pub : nullptr;
    };
    QStringList added;
    std::vector<const Endorsement*> endorsementsLeft;
    for (const Endorsement& e : endorsementsOffered) endorsementsLeft.push_back(&e);
    std::vector<const RotationNote*> rotationsLeft;
    for (const RotationNote& n : rotationsOffered) rotationsLeft.push_back(&n);
    // Repeats because a statement can arrive before the one that makes its signer trusted. With A
    // trusted and "C by B", "B by A" offered, the first pass leaves C waiting and trusts B, the
    // second takes C, and the result is B, C. Every pass that reports progress has used up a
    // statement, so the loop ends.
    for (bool progress = true; progress;) {
        progress = false;
        // Removals go first, so a device that loses trust in this pass can no longer vouch for
        // others in the endorsement loop below.
        for (auto it = rotationsLeft.begin(); it != rotationsLeft.end();) {
            const RotationNote& n = **it;
            const QString* signer = signerKey(n.by);
            if (!signer) {
                ++it;
                continue;
            }
            // Taken off the list before verification: once its signer is known, a statement is
            // judged a single time per call. The reference n stays valid, as the list holds only
            // pointers.
            it = rotationsLeft.erase(it);
            if (!statementSigned(n.message(uid), n.sig, *signer)) continue;
            keep(n);
            for (const QString& id : n.removed) {
                if (id == self) continue;
                const bool wasTrusted = find(id) != nullptr;
                remove(id, n.at);
                // remove() leaves a device approved after the note in place, so only a trust that
                // really ended calls for another pass.
                if (wasTrusted && !find(id)) progress = true;
            }
        }
        for (auto it = endorsementsLeft.begin(); it != endorsementsLeft.end();) {
            const Endorsement& e = **it;
            const QString* signer = signerKey(e.by);
            if (!signer) {
                ++it;
                continue;
            }
            it = endorsementsLeft.erase(it);
            if (e.device == self || !statementSigned(e.message(uid), e.sig, *signer)) continue;
            if (refused.contains(e.ed25519Pub)) continue;
            // On a tie the removal wins: with a removal at 10:20:30.123, an endorsement of that
            // same moment is dropped and one at 10:20:30.124 on the same day is taken.
            if (const auto gone = removed.find(e.device); gone != removed.end() && e.at <= gone->second) continue;
            // Kept even when the keys are already trusted, so a second signer's endorsement is
            // published too. In that case how and since stay as they were.
            keep(e);
            const Trusted* known = find(e.device);
            if (known && known->keys == e.keys()) continue;
            trust(e.device, e.keys(), QStringLiteral("endorsed"), e.at);
            added.append(e.device);
            progress = true;
        }
    }
    return added;
}

void DeviceTrust::remove(const QString& device, const QString& at) {
    if (const auto it = devices.find(device); it != devices.end()) {
        if (it->second.since > at) return;  // approved again after this removal
        devices.erase(it);
    }
    // A first removal starts from an empty stamp, which sorts before any other text. Later ones
    // can only move it forward: a note from 09:00 leaves a removal at 10:00 unchanged. Devices
    // that were not trusted are recorded too, so that an older endorsement arriving afterwards is
    // turned down.
    QString& when = removed[device];
    if (when < at) when = at;
    // Drops endorsements about the device, not those it signed for others.
    std::erase_if(endorsements, [&](const Endorsement& e) { return e.device == device && e.at <= at; });
}

// Overrides an earlier removal or refusal without asking, so a caller acting on a statement must
// test both first, as absorb does.
void DeviceTrust::trust(const QString& device, const DeviceKeys& keys, const QString& how, const QString& since) {
    removed.erase(device);
    refused.removeAll(keys.ed25519Pub);
    devices[device] = Trusted{keys, how, since};
}

void DeviceTrust::keep(const Endorsement& e) {
    // The signature covers the remaining members, so comparing it with the two ids is enough to
    // recognise a statement offered again.
    const bool known = std::any_of(endorsements.cbegin(), endorsements.cend(), [&](const Endorsement& k) {
        return k.device == e.device && k.by == e.by && k.sig == e.sig;
    });
    if (!known) endorsements.push_back(e);
}

void DeviceTrust::keep(const RotationNote& note) {
    const bool known = std::any_of(rotations.cbegin(), rotations.cend(),
                                   [&](const RotationNote& k) { return k.by == note.by && k.sig == note.sig; });
    if (!known) rotations.push_back(note);
}

}  // namespace syncing
