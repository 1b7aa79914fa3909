#pragma once
// One session as a self-contained Markdown document (title, date and length,
// summary, the user's notes, optionally the time-coded transcript), and the
// file name proposed for saving it. Text only: the caller writes the file.
#include "sessions/Session.h"

#include <QString>

#include <memory>

namespace sharing {

class PosixDateFormat;

class MarkdownExporter {
public:
    // `timeZoneID` (an IANA name) sets the zone of the dates; empty means the system's.
    explicit MarkdownExporter(const QString& timeZoneID = {});

    // The exporter of the system's zone, made once.
    static const MarkdownExporter& shared();

    QString document(const sessions::Session& session, bool includeTranscript) const;
    // "Mar 4, 2026 · 32 min · Ana, Ben", without the emphasis marks.
    QString metadataLine(const sessions::Session& session) const;
    // "q3-planning-budget-hiring-2026-03-04.md"; "meeting-2026-03-04.md" when
    // the title has no letter or number.
    QString suggestedFileName(const sessions::Session& session) const;

    // The title as a file-name stem: lower case, every run of characters that
    // are not letters or numbers one hyphen, none at either end, at most
    // kMaxSlugBytes bytes of UTF-8 (cut between characters).
    static QString slug(const QString& title);
    static constexpr qsizetype kMaxSlugBytes = 200;
    // Whole minutes, halves away from zero, at least 1.
    static qint64 lengthInMinutes(double seconds);

private:
    std::shared_ptr<const PosixDateFormat> dateFormatter_;
    std::shared_ptr<const PosixDateFormat> fileDateFormatter_;
};

}  // namespace sharing
