#pragma once
// The HTML that goes with a copied note or summary, for mail programs and
// word processors: each line a heading (always h2), a paragraph or a list
// item (lists nest one level deep), with emphasis, strong emphasis, code,
// strike-through and links inside. Smaller than MarkdownHTMLRenderer and with
// another shape of output: each run of text with the same styles is wrapped
// on its own.
#include <QString>

#include <vector>

namespace markdown {

class MarkdownHTML {
public:
    MarkdownHTML() = delete;

    struct ListItem {
        int level = 0;   // 0, or 1 for a nested item
        QString marker;  // "•", "◦", or a number and its full stop
        QString text;
    };

    // Pure; the pieces are joined by line feeds, "" for an empty note.
    static QString render(const QString& markdown);
    // One block's inline Markdown as HTML.
    static QString inlineHTML(const QString& text);
    // One list, `items` not empty.
    static QString listHTML(const std::vector<ListItem>& items);
};

}  // namespace markdown
