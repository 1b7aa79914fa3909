#pragma once
// The styling tests' configuration: the defaults, with code blocks on a
// visible band so a picture or a format shows where a code block is.
#include "editor/CodeBandHighlighter.h"
#include "markdown/MarkdownEditorConfiguration.h"

#include <QColor>

#include <memory>

namespace editortest {

inline const markdown::MarkdownEditorConfiguration& bandedCodeConfiguration() {
    static const markdown::MarkdownEditorConfiguration c = [] {
        markdown::MarkdownEditorConfiguration c = markdown::MarkdownEditorConfiguration::defaultConfiguration();
        c.services.syntaxHighlighter = std::make_shared<editor::CodeBandHighlighter>(QColor(0xE6E2D6));
        return c;
    }();
    return c;
}

}  // namespace editortest
