#pragma once
// A note as the plaintext record the agents connected to the account read:
// the meeting's own fields only (never the user's notes), every free text and
// list capped, and long lines split, so a record's size is bounded per line.
// Pure functions, safe on any thread.
#include "core/Json.h"
#include "sessions/Session.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace agents {

struct AgentMirrorMapper {
    AgentMirrorMapper() = delete;

    // Limits in user-perceived characters (grapheme clusters) or entries.
    static constexpr qsizetype kTitleLimit = 500;
    static constexpr qsizetype kSummaryLimit = 200000;
    static constexpr qsizetype kAttendeeLimit = 200;     // characters of one, and entries
    static constexpr qsizetype kParticipantLimit = 200;  // characters of a name, and entries
    static constexpr qsizetype kPieceLimit = 20000;      // characters of one transcript piece
    static constexpr qsizetype kPersonIdLimit = 400;

    // The record of a whole note; `deviceId` stands in for an empty edit device.
    static core::Json record(const sessions::Session& session, const QString& deviceId);
    // Compact JSON text, keys sorted at every depth. Throws what the writer throws.
    static QByteArray encode(const core::Json& record);

    // Trimmed, blank and over-long ones dropped, at most kAttendeeLimit.
    static core::Json attendees(const QStringList& attendees);
    static core::Json participants(const std::vector<sessions::Participant>& participants);
    // Ordered by start (stable), each line cut into pieces of kPieceLimit.
    static core::Json segments(const sessions::Session::Transcript& segments);
    // The text in pieces of `every` characters, the last one shorter; one piece
    // (possibly empty) when it is no longer than that.
    static QStringList split(QStringView text, qsizetype every);
};

}  // namespace agents
