#pragma once
// The catalogue of every meeting that the language model reads before it picks
// the meetings to read in full: a header with today's date, then one numbered
// block per meeting, newest first, with its metadata line, how often it
// mentions the search terms, excerpts for the best matches, and as many
// summaries (or transcript openings) as a character budget allows. Beside
// the text, one entry per meeting maps its number back to the session.
#include "chat/ChatQuery.h"
#include "chat/ChatRetrieval.h"
#include "chat/ChatTranscripts.h"
#include "core/Date.h"
#include "core/JsonReader.h"
#include "core/JsonWriter.h"
#include "sessions/Session.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace chat {

struct ChatCorpus {
    struct Entry {
        std::int64_t index = 0;  // catalogue number, 1 for the newest meeting
        QString sessionID;
        QString title;  // as stored, untrimmed
        core::Date startedAt;
        QStringList attendees;  // as stored
        bool hasSummary = false;
        bool summaryIncluded = false;
        bool hasTranscript = false;
        friend bool operator==(const Entry&, const Entry&) = default;

        // Every key is required.
        static Entry read(core::json::Reader& r);  // throws core::JsonDecodeError
        void write(core::json::Writer& w) const;
    };

    static constexpr int kDefaultBudget = 80000;
    static constexpr int kExcerptMeetings = 5;
    static constexpr int kExcerptWidth = 160;
    static constexpr int kListedMentions = 3;
    static constexpr int kListedAttendees = 8;
    static constexpr int kSummaryCharacters = 3000;
    static constexpr int kOpeningCharacters = 400;
    // The whole text stays within this many characters: with the answer
    // request's 240,000 characters of transcripts and 12,000 of history, the
    // largest request the model is sent (the summary's, 350,000 characters).
    static constexpr qsizetype kTextCap = 100000;
    // A catalogue cut to fit lists at most this many meetings for matching the
    // terms (beside the newest), reading at most kCappedMatchReads transcripts
    // to find them.
    static constexpr int kCappedMatches = 40;
    static constexpr int kCappedMatchReads = 160;

    QString text;
    std::vector<Entry> entries;  // catalogue order
    int summariesIncluded = 0;
    // Per search term found anywhere, in term order: how many meetings mention it.
    std::vector<ChatQuery::Match> matchedTerms;
    // Meetings not listed, to keep the text within the cap (0: every meeting is).
    std::int64_t leftOut = 0;

    friend bool operator==(const ChatCorpus&, const ChatCorpus&) = default;

    // The catalogue of `sessions` (any order), whose transcripts `transcripts`
    // holds by the same positions. The terms are the retrieval's, else the
    // question's own, else none. Dates are printed in the IANA time zone
    // `timeZoneID` (empty: the system's). The budget bounds only what summaries
    // and openings add.
    //
    // When that text would be longer than `textCap` characters, the catalogue
    // lists only the newest meetings (their metadata lines within a quarter of the
    // budget) and the meetings that best match the terms, numbered from 1 in
    // the same order; a line under the header says how many were left out, and
    // matchedTerms counts the listed meetings.
    static ChatCorpus build(const std::vector<const sessions::Session*>& sessions, ChatTranscripts& transcripts,
                            const std::optional<QString>& question, const std::optional<ChatRetrieval>& retrieval,
                            core::Date now, const QString& timeZoneID, int charBudget = kDefaultBudget,
                            qsizetype textCap = kTextCap);
    // The same, reading the sessions' own transcript lines.
    static ChatCorpus build(const std::vector<sessions::Session>& sessions, const std::optional<QString>& question,
                            const std::optional<ChatRetrieval>& retrieval, core::Date now, const QString& timeZoneID,
                            int charBudget = kDefaultBudget, qsizetype textCap = kTextCap);

    // The entry with that catalogue number, or none.
    std::optional<Entry> entry(std::int64_t index) const;
};

}  // namespace chat
