#pragma once
// A Markdown note as a simple HTML fragment for the clipboard: one element per
// block, inline emphasis, code, links and images, the extensions' own HTML,
// and web and e-mail addresses in text made into links. No classes or styles
// except a code block's language, no document around it. Links and images
// keep their targets only for http, https, mailto and targets without a
// scheme; with any other the text stays and the target goes.
#include "markdown/MarkdownExtension.h"

#include <QString>

namespace markdown {

class MarkdownHTMLRenderer {
public:
    MarkdownHTMLRenderer() = delete;

    // Never fails; an empty note, or one of blank lines, gives "".
    static QString html(const QString& markdown, const MarkdownExtensions& extensions);
};

}  // namespace markdown
