/*
 * Builds sessions, transcript segments and participants with fixed values, and reads fixture files
 * from the test folder. The small helpers feed the larger ones: you() and them() go through
 * line(), while fullSession() and bareSession() start from session() and replace what they need.
 * Fixed ids, dates and times keep texts derived from a session the same on every run.
 */
#pragma once
// Sessions and fixture files of the summary tests.
#include "sessions/Session.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <optional>

namespace summarytest {

using sessions::Participant;
using sessions::Session;

// QUILLMERE_TEST_DIR must be a string literal, since it is joined to the next one at compile time.
// A missing file ends the whole test process through qFatal().
inline QByteArray fixture(const char* name) {
    QFile file(QString::fromUtf8(QUILLMERE_TEST_DIR "/fixtures/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", name);
    return file.readAll();
}

inline Session::Segment line(Session::Track track, const QString& speaker, const QString& text, std::int64_t startMs,
                             std::int64_t endMs) {
    Session::Segment s;
    s.track = track;
    s.speaker = speaker;
    s.text = text;
    s.startMs = startMs;
    s.endMs = endMs;
    return s;
}

inline Session::Segment you(const QString& text, std::int64_t startMs, std::int64_t endMs) {
    return line(Session::Track::you, QStringLiteral("You"), text, startMs, endMs);
}

inline Session::Segment them(const QString& text, std::int64_t startMs, std::int64_t endMs,
                             const QString& speaker = QStringLiteral("Them")) {
    return line(Session::Track::them, speaker, text, startMs, endMs);
}

inline Participant invitee(const QString& name, std::optional<Participant::RSVP> rsvp, bool organizer = false,
                           bool optional = false) {
    Participant p;
    p.name = name;
    p.rsvp = rsvp;
    p.organizer = organizer;
    p.optional = optional;
    return p;
}

inline Session session(const QString& title = QStringLiteral("Weekly sync")) {
    Session s;
    s.id = QStringLiteral("6F1C2A9E-0000-4000-8000-000000000001");
    s.title = title;
    s.createdAt = core::Date(760000000);
    s.segments = {them(QStringLiteral("Let's ship the release on Friday."), 0, 3000, QStringLiteral("Ana"))};
    return s;
}

// Every kind of calendar context, notes and a three-line transcript.
inline Session fullSession() {
    using RSVP = Participant::RSVP;
    // The blanks and the line break around the title show whether the code under test trims it.
    Session s = session(QStringLiteral("  Q3 planning sync \n"));
    s.attendees = {QStringLiteral("not-used@example.com")};
    // The order is neither alphabetical nor by reply, and the organizer comes last, so any sorting
    // or grouping becomes visible. One entry has no reply at all.
    s.participants = {
        invitee(QStringLiteral("Dev Patel"), RSVP::declined, false, false),
        invitee(QStringLiteral("Cara Diaz"), RSVP::accepted, false, true),
        invitee(QStringLiteral("Eli Moss"), std::nullopt),
        invitee(QStringLiteral("Fay Lin"), RSVP::tentative),
        invitee(QStringLiteral("Ben Cole"), RSVP::accepted),
        invitee(QStringLiteral("Ana Ruiz"), RSVP::accepted, true, false),
    };
    s.agenda = QStringLiteral("1. Budget\n2. Hiring");
    s.notes = QStringLiteral("\n  - ask about budget\n- hiring freeze?  \n");
    // The segments are out of time order on purpose of the data: they start at 2500, 0 and 6000
    // ms, so by time the second one comes first.
    s.segments = {
        you(QStringLiteral("We have two hundred thousand left."), 2500, 5000),
        them(QStringLiteral("Let's start with the budget."), 0, 2000, QStringLiteral("Ana Ruiz")),
        them(QStringLiteral("Good, and hiring stays frozen until October."), 6000, 9000, QStringLiteral("Ana Ruiz")),
    };
    return s;
}

inline Session bareSession() {
    // The title is white space only, and no participants, agenda or notes are set here, which
    // leaves a single microphone line as content.
    Session s = session(QStringLiteral(" \t "));
    s.segments = {you(QStringLiteral("Just a quick reminder to myself."), 0, 2000)};
    return s;
}

// A microphone line that only repeats the far end, and that far-end line.
inline std::vector<Session::Segment> echoOnlyMicrophone() {
    // Both lines have the same words, and their times, 0 to 3000 and 100 to 3100 ms, overlap by
    // 2900 ms.
    return {them(QStringLiteral("We should move the launch to next Tuesday"), 0, 3000),
            you(QStringLiteral("We should move the launch to next Tuesday"), 100, 3100)};
}

}  // namespace summarytest
