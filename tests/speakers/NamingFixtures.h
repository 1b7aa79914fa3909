#pragma once
// Builders for the speaker-naming tests: transcript lines, invitees, namings,
// and golden texts under golden/.
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"

#include "llm/LlmTestSupport.h"  // readable texts in failures
#include "sessions/attribution_fixtures.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace namingtest {

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;

// A far-end line of speaker `id` (placeholder label), or a microphone line when id is absent.
inline Session::Segment line(std::int64_t startSeconds, std::optional<std::int64_t> id, const QString& text,
                             std::int64_t seconds = 3) {
    Session::Segment s;
    s.track = id ? Session::Track::them : Session::Track::you;
    s.speaker =
        id ? (*id >= 0 ? QStringLiteral("Speaker %1").arg(*id + 1) : QStringLiteral("Them")) : QStringLiteral("You");
    s.text = text;
    s.startMs = startSeconds * 1000;
    s.endMs = s.startMs + seconds * 1000;
    s.speakerId = id;
    return s;
}

inline Participant person(const QString& name, std::optional<QString> email = std::nullopt,
                          std::optional<Participant::RSVP> rsvp = Participant::RSVP::accepted, bool organizer = false) {
    Participant p;
    p.name = name;
    p.email = std::move(email);
    p.rsvp = rsvp;
    p.organizer = organizer;
    return p;
}

// Namings default to the transcript source.
using fixtures::naming;

inline QString goldenPath(const QString& name) { return QStringLiteral(QUILLMERE_TEST_DIR "/golden/") + name; }

// Compares a text with a golden file byte for byte. QUILLMERE_UPDATE_GOLDEN=1
// rewrites the file instead (review the change before committing it).
inline void expectGolden(const QString& actual, const QString& name) {
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIntValue("QUILLMERE_UPDATE_GOLDEN") == 1) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(actual.toUtf8());
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(actual.toUtf8(), file.readAll()) << "golden " << name.toStdString();
}

}  // namespace namingtest
