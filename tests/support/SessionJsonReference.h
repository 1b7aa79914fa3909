#pragma once
// The session record's JSON form decoded from and encoded to an nlohmann DOM,
// key by key, written apart from the record's own field tables: the reference
// the text codec is checked against, byte for byte.
#include "core/Json.h"
#include "sessions/Session.h"

namespace testsupport::reference {

core::OrderedJson toJson(const sessions::Session& s);
core::OrderedJson toJson(const sessions::Session::Segment& s);
core::OrderedJson toJson(const sessions::Session::SharedNote& n);
core::OrderedJson toJson(const sessions::Participant& p);
core::OrderedJson toJson(const sessions::SpeakerAttribution& a);

// Each throws core::JsonDecodeError naming the key that failed.
sessions::Session sessionFromJson(const core::Json& j);
sessions::Session::Segment segmentFromJson(const core::Json& j);
sessions::Session::SharedNote sharedNoteFromJson(const core::Json& j);
sessions::Participant participantFromJson(const core::Json& j);
sessions::SpeakerAttribution attributionFromJson(const core::Json& j);

}  // namespace testsupport::reference
