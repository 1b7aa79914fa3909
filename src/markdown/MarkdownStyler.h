#pragma once
// The one cell grammar of pipe tables: the styling of tables and the HTML
// renderer both split a table block's source with it.
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace markdown {

class MarkdownStyler {
public:
    MarkdownStyler() = delete;

    enum class TableAlignment { left, center, right };

    struct ParsedTable {
        QStringList header;                      // one text per column, padded as the rows are
        std::vector<TableAlignment> alignments;  // one per column
        // One text per column each, short rows padded with empty texts,
        // unless that padding (the header's included) would add more cells
        // than the source has characters: then short rows stay short.
        std::vector<QStringList> rows;

        friend bool operator==(const ParsedTable&, const ParsedTable&) = default;
    };

    // Nothing when the text is not a usable table. Cell texts stay as
    // written; no Markdown in them is read.
    static std::optional<ParsedTable> parseTableSource(const QString& source);
};

}  // namespace markdown
