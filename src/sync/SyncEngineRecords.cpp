// Record push and pull: local changes sealed and uploaded in batches, and the
// records of other devices taken in page by page. Which of two versions wins is
// always the core's answer (incomingWins). Whatever the server sends back, a
// record that cannot be read changes no note; the reason is logged.
#include "core/DescribedError.h"
#include "core/Http.h"
#include "core/Log.h"
#include "core/ReleaseInPieces.h"
#include "sessions/EditStamp.h"
#include "sessions/SessionStore.h"
#include "sync/SessionSyncMapper.h"
#include "sync/SyncEngine.h"
#include "sync/SyncRuntimeError.h"

#include <set>

namespace syncing {

using sessions::Session;

namespace {

// The bytes an envelope takes in the upload's JSON, near enough to keep a batch
// under its limit: the sealed text and the fields around it.
std::size_t envelopeBytes(const SyncEnvelope& e) {
    return std::size_t(e.ct.size() + e.nonce.size() + e.sessionId.size() + e.editedAt.size() + e.editDeviceId.size()) +
           160;
}

}  // namespace

namespace detail {
// A note to send: a coroutine's frame holds these, so the type has linkage.
struct PushedChange {
    QString id;
};
}  // namespace detail

struct SyncEngine::PushBatch {
    std::vector<SyncEnvelope> envelopes;
    std::map<QString, QString> stamps;      // session → edit stamp sent
    std::map<QString, QString> tombstones;  // session → deletion stamp sent
    std::size_t bytes = 0;

    bool full() const { return envelopes.size() >= kPushBatchRecords || bytes >= kPushBatchBytes; }
    bool wouldOverflow(std::size_t more) const { return !envelopes.empty() && bytes + more > kPushBatchBytes; }
};

QCoro::Task<std::int64_t> SyncEngine::push() {
    return onEngine<std::int64_t>([this] { return doPush(); });
}

QCoro::Task<void> SyncEngine::markDeleted(QString sessionId, core::Date at) {
    return onEngineNow<void>([this, sessionId, at] {
        forgetComparedVersions();
        state_.pendingTombstones[sessionId] = SessionSyncMapper::stamp(at);
        state_.pushed.erase(sessionId);
        state_.extras.erase(sessionId);
        state_.tooLarge.erase(sessionId);
        saveState();
    });
}

QCoro::Task<SyncEngine::PullResult> SyncEngine::pull() {
    return onEngine<PullResult>([this] { return doPull(); });
}

// ---- push -----------------------------------------------------------------------------------

QCoro::Task<std::int64_t> SyncEngine::doPush() {
    if (!readyWithKey()) co_return 0;
    const QString uid = *uid_;
    const std::int64_t epoch = state_.keyEpoch;
    const QString vaultKey = keyring_.at(epoch);

    // Stamps only: the notes themselves are loaded one at a time, and only
    // those that changed. With no deletion pending, and nothing but pushes
    // having changed what was pushed since the last one, only the notes saved
    // since it are looked at.
    const bool noTombstones = state_.pendingTombstones.empty();
    const std::uint64_t otherChangesAtStart = pushedChanges_;
    const sessions::SyncStampChanges listed = store_->syncStampsSince(noTombstones ? comparedUpTo_ : std::nullopt);
    const std::vector<sessions::SyncStamp>& versions = listed.stamps;
    std::map<QString, QString> tombstones = state_.pendingTombstones;
    std::vector<detail::PushedChange> changed;
    std::map<QString, QString> beatenTombstones;  // session → the tombstone it beat
    for (const sessions::SyncStamp& version : versions) {
        if (version.incognito) continue;
        if (auto t = tombstones.find(version.id); t != tombstones.end()) {
            const QString stamp = SessionSyncMapper::stamp(version.editedAt);
            const QString device = version.editDeviceId.isEmpty() ? deviceId_ : version.editDeviceId;
            const SyncCrypto::MergeCandidate deletion{t->second, deviceId_, true};
            const std::optional<SyncCrypto::MergeCandidate> stored = SyncCrypto::MergeCandidate{stamp, device, false};
            const bool deletionWins = co_await crypto_.incomingWins(deletion, stored);
            if (deletionWins) continue;
            beatenTombstones.emplace(t->first, t->second);
            tombstones.erase(t);
        }
        // Compared without making the stamp's text.
        if (auto p = state_.pushed.find(version.id);
            p != state_.pushed.end() && sessions::isEditStamp(p->second, version.editedAt))
            continue;
        if (auto big = state_.tooLarge.find(version.id);
            big != state_.tooLarge.end() && sessions::isEditStamp(big->second, version.editedAt))
            continue;
        changed.push_back({version.id});
    }

    std::int64_t accepted = 0;
    PushBatch batch;
    bool stateChanged = false;
    for (const detail::PushedChange& c : changed) {
        const std::optional<Session> session = store_->load(c.id);
        if (!session || session->incognito) continue;  // deleted or hidden meanwhile
        // Edited since the versions were read: the stamp goes with the content sent.
        const QString stamp = SessionSyncMapper::stamp(session->editedAt);
        const QString device = session->editDeviceId.isEmpty() ? deviceId_ : session->editDeviceId;
        const auto extras = state_.extras.find(c.id);
        const std::string payload =
            SessionSyncMapper::payloadText(*session, extras == state_.extras.end() ? nullptr : &extras->second);
        if (payload.size() > kMaxPayloadBytes) {
            core::Log::sync().error(QStringLiteral("session %1 is too large to sync (%2 MB) — kept on this computer")
                                        .arg(c.id)
                                        .arg(double(payload.size()) / (1024.0 * 1024.0), 0, 'f', 1));
            state_.tooLarge[c.id] = stamp;
            stateChanged = true;
            continue;
        }
        SyncCrypto::EncryptArgs args{
            vaultKey, uid,   c.id,   QString::fromUtf8(payload.data(), qsizetype(payload.size())),
            epoch,    stamp, device, false};
        SyncEnvelope envelope = co_await crypto_.encryptRecord(args);
        const std::size_t bytes = envelopeBytes(envelope);
        if (batch.wouldOverflow(bytes)) co_await uploadBatch(batch, accepted);
        batch.bytes += bytes;
        batch.envelopes.push_back(std::move(envelope));
        batch.stamps[c.id] = stamp;
        if (batch.full()) co_await uploadBatch(batch, accepted);
    }
    for (const auto& [id, stamp] : tombstones) {
        SyncCrypto::EncryptArgs args{vaultKey, uid, id, std::nullopt, epoch, stamp, deviceId_, true};
        SyncEnvelope envelope = co_await crypto_.encryptRecord(args);
        const std::size_t bytes = envelopeBytes(envelope);
        if (batch.wouldOverflow(bytes)) co_await uploadBatch(batch, accepted);
        batch.bytes += bytes;
        batch.envelopes.push_back(std::move(envelope));
        batch.tombstones[id] = stamp;
        if (batch.full()) co_await uploadBatch(batch, accepted);
    }
    if (!batch.envelopes.empty()) co_await uploadBatch(batch, accepted);

    // Tombstones the stored note beat are dropped once the note is still there.
    bool dropped = false;
    for (const auto& [id, stamp] : beatenTombstones) {
        auto t = state_.pendingTombstones.find(id);
        if (t == state_.pendingTombstones.end() || t->second != stamp) continue;
        if (!store_->load(id)) continue;
        state_.pendingTombstones.erase(t);
        dropped = true;
    }
    if (stateChanged || dropped) saveState();
    // Every note saved up to the listing is now sent (or too large, or
    // incognito): unless a deletion was weighed or something else changed
    // `pushed` meanwhile, the next push starts from there. A failed upload
    // never gets here, so its notes are looked at again.
    if (noTombstones && listed.mark && pushedChanges_ == otherChangesAtStart) comparedUpTo_ = listed.mark;
    co_return accepted;
}

// Uploads one batch; on success its stamps join `pushed`, its tombstones
// leave, and the state is saved. A failure leaves the state as it was.
QCoro::Task<void> SyncEngine::uploadBatch(PushBatch& batch, std::int64_t& accepted) {
    const std::vector<SyncEnvelope> envelopes = std::move(batch.envelopes);
    const std::map<QString, QString> stamps = std::move(batch.stamps);
    const std::map<QString, QString> tombstones = std::move(batch.tombstones);
    batch = PushBatch{};
    // A copy: the texts inside are shared, and no temporary meets the co_await.
    const SyncCrypto::UpsertResult answer = co_await crypto_.putRecords(envelopes);
    accepted += answer.accepted;
    for (const auto& [id, stamp] : stamps) state_.pushed[id] = stamp;
    // A deletion made again while this batch was on its way stays pending;
    // one sent is kept, so that no older record brings the note back.
    for (const auto& [id, stamp] : tombstones) {
        state_.tombstones[id] = SyncState::Tombstone{stamp, deviceId_};
        if (auto t = state_.pendingTombstones.find(id); t != state_.pendingTombstones.end() && t->second == stamp)
            state_.pendingTombstones.erase(t);
    }
    saveState();
}

// ---- pull -----------------------------------------------------------------------------------

// A failed pull leaves the cursor where it was; the reason goes to the log
// (a sentence, never a record's content). A cancelled request is no failure.
QCoro::Task<SyncEngine::PullResult> SyncEngine::doPull() {
    std::exception_ptr failure;
    try {
        co_return co_await pullPages();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!core::isCancelledRequest(failure))
        core::Log::sync().error(QStringLiteral("pull failed: ") + core::describe(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<SyncEngine::PullResult> SyncEngine::pullPages() {
    PullResult result;
    if (phase_.kind != Phase::Kind::ready || !uid_) co_return result;
    const QString uid = *uid_;
    std::optional<QString> cursor = state_.cursor;
    for (int pages = 0; pages < kMaxPullPages; ++pages) {
        const std::optional<QString> asked = cursor;
        SyncCrypto::RecordPage page = co_await crypto_.getRecords(asked, kPullPageSize);
        for (const SyncCrypto::RejectedRecord& bad : page.rejected) {
            ++result.skipped;
            core::Log::sync().error(QStringLiteral("record %1 is malformed — rejected: %2")
                                        .arg(bad.sessionId.value_or(QStringLiteral("(unnamed)")), bad.reason));
        }
        if (page.records.empty() && page.rejected.empty()) {
            if (page.nextCursor && (!asked || *page.nextCursor != *asked)) {
                state_.cursor = page.nextCursor;
                saveState();
            }
            co_return result;
        }
        // Each sealed text is read from the page when its record is opened
        // and goes once the request has it: a page is held once, as UTF-8,
        // and never beside the notes it becomes. The next record is opened
        // while this one is written, so the core and the store work at once.
        std::optional<QCoro::Task<std::optional<std::string>>> opening;
        std::size_t openingAt = openFrom(page, 0, uid, opening);
        for (std::size_t i = 0; i < page.records.size(); ++i) {
            const SyncEnvelope& envelope = page.records[i];
            if (isOwnEcho(envelope)) {
                ++result.keptLocal;
                continue;
            }
            if (i != openingAt) {
                ++result.skipped;
                if (keyring_.contains(envelope.keyEpoch)) {
                    // Left unopened by openFrom: sealed under a retired key after it was retired.
                    core::Log::sync().error(QStringLiteral("record %1 was sealed under epoch %2 after that key was "
                                                           "retired (edited %3) — refused")
                                                .arg(envelope.sessionId)
                                                .arg(envelope.keyEpoch)
                                                .arg(envelope.editedAt));
                    continue;
                }
                state_.undecryptable[envelope.sessionId] = envelope.keyEpoch;
                continue;
            }
            // The stored note is read while the core opens the record, so the
            // two threads work at once; the write later holds only while the
            // note is still this version.
            std::optional<Session> local;
            std::exception_ptr unreadable;
            try {
                local = storedVersion(envelope.sessionId);
            } catch (...) {
                unreadable = std::current_exception();
            }
            // Opened before anything is decided: a record the server changed
            // decides nothing, not even a conflict it would lose.
            std::optional<std::string> payloadText;
            bool rejected = false;
            try {
                payloadText = co_await *opening;
            } catch (const JSError& e) {
                if (e.name() != QLatin1String("RecordDecryptError")) throw;
                rejected = true;
            }
            if (unreadable) std::rethrow_exception(unreadable);
            if (rejected) {
                openingAt = openFrom(page, i + 1, uid, opening);
                ++result.skipped;
                core::Log::sync().error(QStringLiteral("record ") + envelope.sessionId +
                                        QStringLiteral(" failed to decrypt under its own epoch ") +
                                        QString::number(envelope.keyEpoch) + QStringLiteral(" — rejected"));
                continue;
            }
            const std::function<void()> openNext = [&] { openingAt = openFrom(page, i + 1, uid, opening); };
            std::exception_ptr failure;
            try {
                co_await apply(envelope, std::move(payloadText), std::move(local), result, openNext);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The record already being opened is let finish before the
                // pull gives up, so nothing of it outlives the pull.
                if (opening && openingAt > i) try {
                        co_await *opening;
                    } catch (...) {}
                std::rethrow_exception(failure);
            }
        }
        core::releaseInPieces(page.text);
        if (page.nextCursor) state_.cursor = page.nextCursor;
        saveState();
        if (!page.nextCursor) co_return result;
        if (asked && *page.nextCursor == *asked) {
            core::Log::sync().error(QStringLiteral("the server repeated its record position — stopping this pull"));
            co_return result;
        }
        cursor = page.nextCursor;
    }
    core::Log::sync().error(
        QStringLiteral("a pull reached %1 pages — the rest waits for the next pass").arg(kMaxPullPages));
    co_return result;
}

std::size_t SyncEngine::openFrom(SyncCrypto::RecordPage& page, std::size_t from, const QString& uid,
                                 std::optional<QCoro::Task<std::optional<std::string>>>& opening) {
    opening.reset();
    for (std::size_t i = from; i < page.records.size(); ++i) {
        const auto key = keyring_.find(page.records[i].keyEpoch);
        if (key == keyring_.end() || sealedAfterRetirement(page.records[i]) || isOwnEcho(page.records[i])) continue;
        SyncEnvelope sealed = page.records[i];
        sealed.ct = page.takeCiphertext(i);
        opening.emplace(crypto_.decryptRecordUtf8(SyncCrypto::DecryptArgs{key->second, uid, std::move(sealed)}));
        return i;
    }
    return page.records.size();
}

bool SyncEngine::isOwnEcho(const SyncEnvelope& envelope) const {
    // The same stamp from this device, no deletion: against the version it
    // sent, the incoming record ties and loses; against a later edit it loses.
    // Whatever its sealed text holds, it changes nothing here.
    if (envelope.deleted.value_or(false) || envelope.editDeviceId != deviceId_) return false;
    const auto sent = state_.pushed.find(envelope.sessionId);
    return sent != state_.pushed.end() && sent->second == envelope.editedAt;
}

bool SyncEngine::sealedAfterRetirement(const SyncEnvelope& envelope) const {
    if (envelope.keyEpoch >= state_.keyEpoch) return false;
    // The retirement is the start of the first later epoch this computer knows the start of.
    const auto next = state_.epochStarts.upper_bound(envelope.keyEpoch);
    if (next == state_.epochStarts.end()) return false;  // retired before this computer kept such times
    const std::optional<core::Date> retiredAt = SessionSyncMapper::date(next->second);
    const std::optional<core::Date> edited = SessionSyncMapper::date(envelope.editedAt);
    if (!retiredAt) return false;
    return !edited || !(*edited < *retiredAt);
}

std::optional<Session> SyncEngine::storedVersion(const QString& id) const {
    std::vector<Session> found = store_->load(QStringList{id});
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

QCoro::Task<void> SyncEngine::apply(SyncEnvelope envelope, std::optional<std::string> payloadText,
                                    std::optional<Session> local, PullResult& result, std::function<void()> decided) {
    const QString id = envelope.sessionId;
    // What it changes of `pushed`, "tooLarge" and the tombstones is not a push's doing.
    forgetComparedVersions();
    const std::optional<core::Date> localEditedAt = local ? std::optional<core::Date>(local->editedAt) : std::nullopt;
    const QString localStamp = local ? SessionSyncMapper::stamp(local->editedAt) : QString();
    std::optional<SyncCrypto::MergeCandidate> stored;
    if (local) stored = SyncCrypto::MergeCandidate{localStamp, local->editDeviceId, false};
    const auto tomb = state_.pendingTombstones.find(id);
    std::optional<QString> tombstone;
    if (tomb != state_.pendingTombstones.end()) tombstone = tomb->second;
    if (tombstone) {
        const SyncCrypto::MergeCandidate deletion{*tombstone, deviceId_, true};
        const bool deletionWins = co_await crypto_.incomingWins(deletion, stored);
        if (deletionWins) stored = deletion;
    } else if (const auto kept = state_.tombstones.find(id); !local && kept != state_.tombstones.end()) {
        // Deleted here or elsewhere earlier: only a newer edit brings it back.
        stored = SyncCrypto::MergeCandidate{kept->second.at, kept->second.device, true};
    }
    const bool incomingIsDeletion = envelope.deleted.value_or(false);
    const SyncCrypto::MergeCandidate incoming{envelope.editedAt, envelope.editDeviceId, incomingIsDeletion};
    const bool wins = co_await crypto_.incomingWins(incoming, stored);
    decided();
    if (!wins) {
        // The server keeps the newest version of a note, so an older one is
        // a replay: it changes nothing, and nothing goes out again for it.
        ++result.keptLocal;
        if (stored && stored->editedAt != envelope.editedAt)
            core::Log::sync().emit(
                QStringLiteral("record %1 is older than this computer's version — kept local").arg(id));
        co_return;
    }
    // Only a record that says it is a deletion deletes; a missing payload on
    // any other is unreadable.
    if (!payloadText || incomingIsDeletion) {
        if (!incomingIsDeletion) {
            ++result.skipped;
            core::Log::sync().error(
                QStringLiteral("record %1 carries no payload but is no deletion — skipped").arg(id));
            co_return;
        }
        // An edit saved while the core was asked stays, and goes out next.
        const sessions::StampedWrite deleted = store_->deleteIfStamp(id, localEditedAt);
        if (deleted == sessions::StampedWrite::changedMeanwhile) {
            ++result.keptLocal;
            state_.pushed.erase(id);
            co_return;
        }
        if (deleted == sessions::StampedWrite::failed) throw std::runtime_error("the note could not be deleted");
        if (tombstone) state_.pendingTombstones.erase(id);
        state_.tombstones[id] = SyncState::Tombstone{envelope.editedAt, envelope.editDeviceId};
        state_.pushed.erase(id);
        state_.extras.erase(id);
        state_.tooLarge.erase(id);
        ++result.deleted;
        result.deletedIds.append(id);
        co_return;
    }
    QString why;
    const std::optional<SessionSyncMapper::Payload> payload = SessionSyncMapper::decode(*payloadText, &why);
    if (!payload) {
        ++result.skipped;
        core::Log::sync().error(QStringLiteral("record %1 has an unreadable payload — skipped: %2").arg(id, why));
        co_return;
    }
    const core::Date editedAt = SessionSyncMapper::date(envelope.editedAt).value_or(core::Date::now());
    const Session session =
        SessionSyncMapper::session(*payload, id, editedAt, envelope.editDeviceId, local ? &*local : nullptr);
    // Saved only while the stored version is still the one compared against:
    // an edit saved meanwhile goes out with the next push instead.
    const sessions::StampedWrite saved = store_->saveIfStamp(session, localEditedAt);
    if (saved == sessions::StampedWrite::changedMeanwhile) {
        ++result.keptLocal;
        state_.pushed.erase(id);
        co_return;
    }
    if (saved == sessions::StampedWrite::failed) throw std::runtime_error("the note could not be saved");
    if (tombstone) state_.pendingTombstones.erase(id);
    state_.tombstones.erase(id);
    const SessionSyncMapper::Payload unknown = SessionSyncMapper::unknownFields(*payload);
    if (unknown.empty())
        state_.extras.erase(id);
    else
        state_.extras[id] = unknown;
    state_.pushed[id] = envelope.editedAt;
    state_.undecryptable.erase(id);
    state_.tooLarge.erase(id);
    ++result.applied;
    result.appliedIds.append(id);
}

}  // namespace syncing
