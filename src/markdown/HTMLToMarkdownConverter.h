#pragma once
// Rich text from the clipboard as the editor's Markdown: headings,
// paragraphs, lists (nested by tabs, with tasks), quotes, code blocks, pipe
// tables, emphasis, strike-through, highlight, code spans, line breaks and
// links. Everything else keeps its text and loses its markup; comments,
// scripts, styles and images leave nothing.
//
// Whatever the input, the result stays proportionate to it: links keep
// their targets only for http, https, mailto and targets without a scheme;
// at most `maxNesting` quotes and lists nest (deeper ones render at that
// level); short table rows are padded only while the padding adds fewer
// cells than the table's source has characters.
#include <QString>

#include <optional>

namespace markdown {

class HTMLToMarkdownConverter {
public:
    HTMLToMarkdownConverter() = delete;

    static constexpr int maxNesting = 16;
    // The widest prefix nesting puts before a line: sixteen quote markers.
    static constexpr int maxPrefixWidth = 2 * maxNesting;

    // Nothing when the HTML holds no tag at all or converts to white space.
    static std::optional<QString> markdown(const QString& html);
};

}  // namespace markdown
