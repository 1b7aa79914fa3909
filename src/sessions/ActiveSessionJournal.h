#pragma once
// The crash net for the meeting being recorded: the whole live session is
// written to "active-session.json" after its changes and removed when the
// session is finished, cancelled, discarded or deleted. It keeps no state
// between calls, so any one thread may use it; the program writes it on its
// journal queue, one call at a time (two threads must not write it at once).
#include "sessions/Session.h"

#include <optional>

namespace sessions {

class ActiveSessionJournal {
public:
    static constexpr const char* kFileName = "active-session.json";

    // Touches no file.
    explicit ActiveSessionJournal(const QString& baseDirectory);
    // The same over a file of its own, such as a note's recovery file.
    static ActiveSessionJournal atPath(const QString& filePath);

    const QString& fileURL() const { return fileURL_; }
    const QString& directory() const { return directory_; }

    // Replaces the journal with `session`, atomically. Returns whether it was
    // written; a failure leaves the previous journal as it was.
    bool record(const Session& session) const;
    // Removes the journal; a missing file is fine.
    void clear() const;
    // The journalled session, or nothing when there is none that can be read.
    std::optional<Session> load() const;

private:
    ActiveSessionJournal(QString directory, QString fileURL);

    QString directory_;
    QString fileURL_;
};

// Decides after which new transcript segments the journal is rewritten: every
// 5th up to 99 segments, then ever rarer, at most every 25th.
struct JournalThrottle {
    std::optional<int> fixedInterval;  // a positive count when set
    std::optional<int> lastWrittenCount;

    bool shouldWrite(int segmentCount);
};

}  // namespace sessions
