#pragma once
// One line's inline Markdown as runs of text with one look each: what the note
// view draws and what the rich copy writes as HTML, so both show a line alike.
// Emphasis, strong emphasis, code spans, strikethrough and links that may be
// opened take a look; an escape gives its character and an image its
// description; wiki links, embeds, formulas and inline HTML stay as written.
#include "markdown/InlineNode.h"

#include <QString>
#include <QStringView>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace markdown {

struct InlineRun {
    enum Style : unsigned { code = 1, emphasis = 2, strong = 4, strikethrough = 8 };
    unsigned styles = 0;
    QString link;  // an address that may be opened; empty for plain text
    QString text;
    friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

// The inline parse of one line; it may throw to refuse the line.
using InlineRunParse = std::function<InlineNodes(QStringView line)>;

// The line's runs, neighbours of the same look joined. Nothing when the parser
// refuses the line (it throws, or its tree does not fit the line). With no
// parser given, the inline parser with strikethrough as its only extension.
std::optional<std::vector<InlineRun>> inlineRuns(QStringView line, const InlineRunParse& parse = {});

// http, https and mailto: the only addresses a link in a note opens or keeps.
bool isOpenableLink(const QUrl& url);

}  // namespace markdown
