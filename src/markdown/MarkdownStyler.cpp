/*
 * Turns a pipe table's source into header cells, column alignments and rows. The text is cut into
 * lines and blank ones are dropped; the first line left becomes the header, the second gives the
 * alignments and the rest become rows. Every line goes through the same cell splitter, so header,
 * separator and rows agree on where a column begins.
 */
#include "markdown/MarkdownStyler.h"

#include "core/Text.h"

namespace markdown {
namespace {

// U+000A to U+000D, U+0085, U+2028 and U+2029.
bool isTableLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QStringList tableCells(const QString& line) {
    QString body = core::text::trimmedSpacesAndTabs(line);
    // At most one pipe goes from each end, so an empty cell beside it survives: "| a || b |" gives
    // "a", "" and "b".
    if (body.startsWith(u'|')) body.remove(0, 1);
    if (body.endsWith(u'|')) body.chop(1);
    QStringList cells = body.split(u'|', Qt::KeepEmptyParts);
    for (QString& cell : cells) cell = core::text::trimmedSpacesAndTabs(cell);
    return cells;
}

MarkdownStyler::TableAlignment tableAlignment(const QString& cell) {
    // ":-:" is center, "--:" right; ":--" and "---" are both left.
    if (cell.endsWith(u':'))
        return cell.startsWith(u':') ? MarkdownStyler::TableAlignment::center : MarkdownStyler::TableAlignment::right;
    return MarkdownStyler::TableAlignment::left;
}

}  // namespace

std::optional<MarkdownStyler::ParsedTable> MarkdownStyler::parseTableSource(const QString& source) {
    QStringList lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a break is cut too. CR LF yields an
    // empty line between its halves, which the blank test drops.
    for (qsizetype i = 0; i <= source.size(); ++i) {
        if (i < source.size() && !isTableLineBreak(source[i])) continue;
        const QString line = source.mid(start, i - start);
        if (!core::text::trimmedSpacesAndTabs(line).isEmpty()) lines << line;
        start = i + 1;
    }
    if (lines.size() < 2) return std::nullopt;
    ParsedTable table;
    table.header = tableCells(lines[0]);
    const QStringList separator = tableCells(lines[1]);
    if (table.header.isEmpty() || separator.isEmpty()) return std::nullopt;
    const qsizetype columns = std::max(table.header.size(), separator.size());
    for (const QString& cell : separator) table.alignments.push_back(tableAlignment(cell));
    table.alignments.resize(std::size_t(columns), TableAlignment::left);
    // Short rows are padded only while the padding adds no more cells than
    // the source has characters: a wide header over many short rows would
    // otherwise ask for rows times columns cells.
    qsizetype padding = columns - table.header.size();
    for (qsizetype i = 2; i < lines.size(); ++i) {
        QStringList row = tableCells(lines[i]);
        // Cutting long rows first keeps the padding sum from going down.
        if (row.size() > columns) row = row.mid(0, columns);
        padding += columns - row.size();
        table.rows.push_back(row);
    }
    // All or nothing: with three columns, a lone row "x" adds 2 to the sum and becomes "x", "",
    // "".
    if (padding <= source.size()) {
        while (table.header.size() < columns) table.header << QString();
        for (QStringList& row : table.rows)
            while (row.size() < columns) row << QString();
    }
    return table;
}

}  // namespace markdown
