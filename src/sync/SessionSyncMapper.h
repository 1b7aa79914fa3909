#pragma once
// The payload of a synced note: what travels, sealed, inside one record, and
// the conversion between it and a Session. The payload has key names of its
// own ("templateId", "startedAt", "kind" …); it is not the note's stored JSON.
// Fields that another device added and this program does not model are kept
// per note (`unknownFields`) and written back into the next payload.
// docs/sync.md describes the payload field by field.
#include "core/Date.h"
#include "sessions/Session.h"
#include "sync/JSONValue.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <string>
#include <string_view>

namespace syncing {

struct SessionSyncMapper {
    SessionSyncMapper() = delete;

    using Payload = JSONValue::Object;

    // The payload as JSON text, built on top of `preserving`, written straight
    // in a fixed key order: the modelled keys first, then the preserved ones.
    static std::string payloadText(const sessions::Session& session, const Payload* preserving = nullptr);
    // The same payload as a dictionary; payloadText reads back equal to it.
    static Payload payload(const sessions::Session& session, const Payload* preserving = nullptr);

    // A received payload's text as a dictionary: none when it is not JSON, not
    // an object, or nested deeper than JSONValue::kMaxDepth.
    static std::optional<Payload> decode(std::string_view text, QString* why = nullptr);

    // The note a received payload describes; what the payload does not carry
    // comes from `existing`, the local copy, when there is one.
    static sessions::Session session(const Payload& payload, const QString& sessionId, core::Date editedAt,
                                     const QString& editDeviceId, const sessions::Session* existing);

    // The keys of a payload that the program does not model, with those left
    // inside "call" and "meeting".
    static Payload unknownFields(const Payload& payload);

    // A sync time stamp: UTC, three fraction digits, "Z".
    static QString stamp(core::Date date);
    // A time stamp with a fraction of a second, else without one; none otherwise.
    static std::optional<core::Date> date(QStringView text);
};

}  // namespace syncing
