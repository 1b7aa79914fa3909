#pragma once
// The record of one meeting or note and its one JSON form.
#include "core/Date.h"
#include "core/Json.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "sessions/Participant.h"
#include "sessions/SharedLines.h"
#include "sessions/SpeakerAttribution.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace sessions {

struct Session {
    enum class Track { you, them };
    enum class SourceType { externalMeeting, quillmereCall };

    struct WordTiming {
        QString text;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        friend bool operator==(const WordTiming&, const WordTiming&) = default;

        static WordTiming read(core::json::Reader& r);
        void write(core::json::Writer& w) const;
    };

    struct Segment {
        QUuid id = QUuid::createUuid();
        Track track = Track::you;
        QString speaker;
        QString text;
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::optional<std::vector<WordTiming>> words;
        std::optional<std::int64_t> speakerId;
        std::optional<QString> personId;
        friend bool operator==(const Segment&, const Segment&) = default;

        static Segment read(core::json::Reader& r);  // throws core::JsonDecodeError
        void write(core::json::Writer& w) const;
    };

    // The lines, shared between snapshots chunk by chunk; a listed note holds
    // only their count (see SharedLines::notLoaded).
    using Transcript = SharedLines<Segment>;

    struct SharedNote {
        QString noteId;
        QString url;
        QString ttlPreset;
        std::optional<core::Date> expiresAt;
        core::Date publishedAt;
        friend bool operator==(const SharedNote&, const SharedNote&) = default;

        static SharedNote read(core::json::Reader& r);  // throws core::JsonDecodeError
        void write(core::json::Writer& w) const;
    };

    QString id;
    SourceType sourceType = SourceType::externalMeeting;
    QString title;
    core::Date createdAt;
    std::vector<Track> tracks;
    Transcript segments;
    std::optional<QString> summary;
    std::optional<QString> summaryError;
    QString notes;
    std::optional<QString> templateID;
    QStringList attendees;
    std::vector<Participant> participants;
    std::vector<SpeakerAttribution> speakerAttributions;
    std::vector<SpeakerAttribution> dismissedAttributions;
    std::optional<QString> calendarEventID;
    std::optional<QString> recurringEventID;
    std::optional<QString> agenda;
    std::optional<core::Date> endedAt;
    core::Date editedAt;
    QString editDeviceId;
    std::optional<QString> appBundleID;
    QStringList diagnostics;
    std::optional<SharedNote> sharedNote;
    bool titleEdited = false;
    bool incognito = false;
    bool transcribedInCloud = false;

    friend bool operator==(const Session&, const Session&) = default;

    // This note without its lines: what a listed note keeps in memory.
    Session header() const;
    // The few lines that stand for the transcript where a list needs them, in
    // transcript order: the first line of each speaker label on each track
    // (text left out), the earliest line and each track's first spoken line.
    // A header keeps them; for a whole note they are worked out.
    std::vector<Segment> outline() const;
    bool hasTranscript() const { return segments.isLoaded(); }

    // A fresh recording: new id, created and edited now, tracks you then them.
    static Session makeNew(core::Date now, const QString& editDeviceId, bool incognito = false);

    bool isBlank() const;
    bool wasTranscribedInCloud() const;
    // Names to offer for a speaker label.
    QStringList candidateNames() const;

    static QString rawValue(Track track);
    static std::optional<Track> trackFromRaw(const QString& raw);
    static QString rawValue(SourceType type);
    static std::optional<SourceType> sourceTypeFromRaw(const QString& raw);

    // The one JSON form, read from and written to text directly. Compact text
    // keeps the record's own key order (the database payloads); the files are
    // pretty-printed with sorted keys.
    static Session read(core::json::Reader& r);  // throws core::JsonDecodeError
    void write(core::json::Writer& w) const;
    std::string toJsonText(core::json::Layout layout = core::json::Layout::compact) const;
    static Session fromJsonText(std::string_view text);  // throws core::JsonDecodeError
};

// The lines' JSON form: an array of segments; a transcript that was not loaded
// cannot be written (a header is never stored as a whole note).
void read(core::json::Reader& r, Session::Transcript& out, const char* key);
void write(core::json::Writer& w, const Session::Transcript& lines);

}  // namespace sessions
