#pragma once
// What a paste or a drop puts into a note, as Markdown: the editor's own
// Markdown, HTML with block structure through the converter, the plain
// string, or the text of a copied Markdown or text file. Everything read
// from outside is bounded: HTML over `maxHTMLBytes` is left for the plain
// string, a file is read only when it is the user's local regular file of at
// most `maxFileBytes`, strictly UTF-8 or with a UTF-16/32 byte-order mark.
// Nothing is fetched. Main thread only (files are read synchronously, which
// the bounds keep short).
#include "markdown/TextRange.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

class QMimeData;

namespace editor {

class PastedText {
public:
    PastedText() = delete;

    // The editor's own Markdown flavour (RFC 7763).
    static constexpr const char* markdownMimeType = "text/markdown";
    static constexpr qsizetype maxHTMLBytes = qsizetype(2) << 20;
    static constexpr qsizetype maxFileBytes = qsizetype(4) << 20;

    // Bullets "•", "‣", "◦", "·" at a line start become "- ", runs of three
    // or more line feeds become two, and blanks and line breaks are trimmed
    // from both ends.
    static QString normalized(const QString& text);
    // Openings of `tag` ("<p", "<P class=…>", not "<pre"), counted up to
    // `stopAfter`.
    static int openingTagCount(QStringView html, QStringView tag, int stopAfter);
    // A list, heading, table, quote, code block or rule, or two paragraphs of
    // which one holds inline markup.
    static bool htmlHasBlockStructure(QStringView html);
    // The text's last line is a table row ("|…|") without a line feed after it.
    static bool endsInTableRow(QStringView text);
    // `embed` on a line of its own when it replaces `selection` in `text`.
    static QString embedOnOwnLine(const QString& embed, const QString& text, markdown::TextRange selection);

    // The text of the first pasted Markdown or text file (by extension) that
    // can be read safely; files that cannot are skipped with a log line
    // giving the reason, never the content.
    static std::optional<QString> textFromFileUrls(const QList<QUrl>& urls);
    // Steps 3 to 6 of a paste: the first flavour that gives text that is not
    // empty once normalised.
    static std::optional<QString> fromMimeData(const QMimeData& data);
    // A plain string of its own, not one Qt makes of a list of addresses.
    static bool hasPlainString(const QMimeData& data);
    // Whether a paste of `data` could insert anything.
    static bool canPaste(const QMimeData& data);
};

}  // namespace editor
