#pragma once
// The sync_payload fuzz target's one entry: the bytes are what a hostile
// server or device could put in a record, a record's payload, a wrap or a
// published statement. Checks: a payload that decodes becomes a note whose
// lines all have their own ids (with and without a local copy), and that
// note's payload decodes again to the same note and to the dictionary the
// mapper builds; an envelope, wrap or statement that reads writes back to
// itself, and the envelope read without its ciphertext agrees; the directory
// and device-list decoders take anything without failing.
// The fuzzer and the replay test both call it.
#include "core/JsonFields.h"
#include "sync/DeviceReplies.h"
#include "sync/DeviceTrust.h"
#include "sync/SessionSyncMapper.h"
#include "sync/WireRecords.h"

#include <QSet>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace syncpayloadchecks {

using syncing::SessionSyncMapper;

inline std::optional<std::string> uniqueLineIds(const sessions::Session& s, const char* which) {
    QSet<QUuid> seen;
    for (const sessions::Session::Segment& line : s.segments) {
        if (seen.contains(line.id)) return std::string(which) + ": two lines share an id";
        seen.insert(line.id);
    }
    return std::nullopt;
}

// A record that reads writes back to text that reads as the same record.
template <class Record>
std::optional<std::string> readsBackAlike(std::string_view text, const char* what) {
    std::optional<Record> first;
    try {
        first = core::json::fromText<Record>(text);
    } catch (const core::JsonDecodeError&) {
        return std::nullopt;
    }
    try {
        if (!(core::json::fromText<Record>(core::json::toText(*first)) == *first))
            return std::string(what) + ": written and read back, it differs";
    } catch (const core::JsonDecodeError& e) {
        return std::string(what) + ": its own text does not read: " + e.what();
    }
    return std::nullopt;
}

inline std::optional<std::string> payloadFailure(std::string_view text) {
    const std::optional<SessionSyncMapper::Payload> payload = SessionSyncMapper::decode(text);
    if (!payload) return std::nullopt;
    const core::Date at = core::Date::fromUnix(1772611200);
    const QString id = QStringLiteral("S-1");
    const QString device = QStringLiteral("DEV");
    const sessions::Session fresh = SessionSyncMapper::session(*payload, id, at, device, nullptr);
    if (auto f = uniqueLineIds(fresh, "a new note")) return f;
    // Read again over its own local copy, as a second pull of the note is.
    const sessions::Session again = SessionSyncMapper::session(*payload, id, at, device, &fresh);
    if (auto f = uniqueLineIds(again, "over the local copy")) return f;

    const SessionSyncMapper::Payload kept = SessionSyncMapper::unknownFields(*payload);
    const std::string sent = SessionSyncMapper::payloadText(again, &kept);
    const std::optional<SessionSyncMapper::Payload> echoed = SessionSyncMapper::decode(sent);
    if (!echoed) return std::string("the note's own payload does not decode");
    if (!(*echoed == SessionSyncMapper::payload(again, &kept)))
        return std::string("payload text and dictionary differ");
    const sessions::Session back = SessionSyncMapper::session(*echoed, id, at, device, &again);
    if (auto f = uniqueLineIds(back, "the echoed note")) return f;
    if (back.segments.size() != again.segments.size()) return std::string("the echo lost or gained lines");
    return std::nullopt;
}

inline std::optional<std::string> recordFailure(std::string_view text) {
    if (auto f = readsBackAlike<syncing::SyncEnvelope>(text, "envelope")) return f;
    std::optional<syncing::SyncEnvelope> whole;
    try {
        whole = core::json::fromText<syncing::SyncEnvelope>(text);
    } catch (const core::JsonDecodeError&) {}
    std::optional<syncing::SyncEnvelope> outline;
    try {
        outline = core::json::decodeText(
            text, [](core::json::Reader& r) { return syncing::SyncEnvelope::readWithoutCiphertext(r); });
    } catch (const core::JsonDecodeError&) {}
    if (whole.has_value() != outline.has_value())
        return std::string("the envelope reads with its ciphertext or without, not both");
    if (whole) {
        whole->ct.clear();
        if (!(*whole == *outline)) return std::string("the envelope read without its ciphertext differs");
    }
    if (auto f = readsBackAlike<syncing::VaultWrap>(text, "wrap")) return f;
    if (auto f = readsBackAlike<syncing::Endorsement>(text, "endorsement")) return f;
    if (auto f = readsBackAlike<syncing::RotationNote>(text, "rotation note")) return f;
    const QString body = QString::fromUtf8(text.data(), qsizetype(text.size()));
    (void)syncing::decodeDeviceDirectory(body);
    (void)syncing::decodeDeviceList(body);
    return std::nullopt;
}

inline std::optional<std::string> syncPayloadFailure(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto f = payloadFailure(text)) return f;
    return recordFailure(text);
}

}  // namespace syncpayloadchecks
