/*
 * Turns one session into a Markdown text and proposes a file name for it. The document is gathered
 * as a list of blocks joined by blank lines, so an absent part leaves no gap, and the metadata
 * line is built the same way with its own separator. The file name joins a slug of the title to
 * the creation date. Both date formatters are fixed at construction and shared by copies of an
 * exporter.
 */
#include "sharing/MarkdownExporter.h"

#include "core/Graphemes.h"
#include "core/Text.h"
#include "sessions/TranscriptCopy.h"
#include "sharing/PosixDateFormat.h"

#include <QStringList>

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace sharing {
namespace {

constexpr char16_t kDatePattern[] = u"MMM d, yyyy";
constexpr char16_t kFileDatePattern[] = u"yyyy-MM-dd";

// Takes whole code points, so letters outside the 16-bit range count too. The numeric type covers
// more than decimal digits: "½" and "²" pass.
bool isLetterOrNumber(char32_t c) {
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

QString withoutHyphensAtEnd(QString text) {
    while (text.endsWith(u'-')) text.chop(1);
    return text;
}

// The longest prefix of whole user-perceived characters within `maxBytes` of UTF-8.
QString utf8Prefix(const QString& text, qsizetype maxBytes) {
    // Counted in UTF-8, while `end` counts UTF-16 units, which is what left() takes.
    qsizetype bytes = 0;
    qsizetype end = 0;
    core::text::Graphemes::forEach(text, [&](QStringView cluster) {
        bytes += cluster.toUtf8().size();
        // A character that would cross the limit is dropped whole: after 199 bytes, a two-byte "é"
        // makes 201, so a limit of 200 gives 199.
        if (bytes > maxBytes) return false;
        end += cluster.size();
        return true;
    });
    return text.left(end);
}

}  // namespace

MarkdownExporter::MarkdownExporter(const QString& timeZoneID)
    : dateFormatter_(std::make_shared<const PosixDateFormat>(kDatePattern, timeZoneID)),
      fileDateFormatter_(std::make_shared<const PosixDateFormat>(kFileDatePattern, timeZoneID)) {}

const MarkdownExporter& MarkdownExporter::shared() {
    static const MarkdownExporter exporter;
    return exporter;
}

qint64 MarkdownExporter::lengthInMinutes(double seconds) {
    // 89 seconds give 1 and 90 give 2; a negative span also gives 1.
    return std::max<qint64>(1, qint64(std::round(seconds / 60.0)));
}

QString MarkdownExporter::metadataLine(const sessions::Session& session) const {
    QStringList parts{dateFormatter_->format(session.createdAt)};
    if (session.endedAt)
        parts << QStringLiteral("%1 min").arg(lengthInMinutes(session.endedAt->secondsSince(session.createdAt)));
    if (!session.attendees.isEmpty()) parts << session.attendees.join(QStringLiteral(", "));
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MarkdownExporter::document(const sessions::Session& session, bool includeTranscript) const {
    QStringList blocks{QStringLiteral("# ") + session.title};
    const QString metadata = metadataLine(session);
    if (!metadata.isEmpty()) blocks << QLatin1Char('*') + metadata + QLatin1Char('*');

    const QString summary = core::text::trimmed(session.summary.value_or(QString()));
    const QString notes = core::text::trimmed(session.notes);
    if (!summary.isEmpty()) {
        blocks << summary;
        // Notes equal to the summary after trimming are not repeated.
        if (!notes.isEmpty() && notes != summary) blocks << QStringLiteral("## My notes") << notes;
    } else if (!notes.isEmpty()) {
        blocks << notes;
    }

    if (includeTranscript && !session.segments.empty())
        blocks << QStringLiteral("## Transcript") << sessions::transcriptForCopy(session, true);
    return blocks.join(QStringLiteral("\n\n"));
}

QString MarkdownExporter::slug(const QString& title) {
    // Composed after lower-casing: a combining accent left on its own is no letter and would
    // become a hyphen inside the word.
    const QString lower = core::text::nfc(core::text::lowercased(title));
    QString out;
    out.reserve(lower.size());
    for (const char32_t c : lower.toUcs4()) {
        if (isLetterOrNumber(c)) {
            out.append(QString::fromUcs4(&c, 1));
        } else if (!out.isEmpty() && !out.endsWith(u'-')) {
            out.append(u'-');  // runs become one hyphen, and none leads
        }
    }
    // Long titles would exceed the file system's limit on a name's length.
    return withoutHyphensAtEnd(utf8Prefix(withoutHyphensAtEnd(out), kMaxSlugBytes));
}

QString MarkdownExporter::suggestedFileName(const sessions::Session& session) const {
    const QString stem = slug(session.title);
    const QString date = fileDateFormatter_->format(session.createdAt);
    return (stem.isEmpty() ? QStringLiteral("meeting") : stem) + QLatin1Char('-') + date + QStringLiteral(".md");
}

}  // namespace sharing
