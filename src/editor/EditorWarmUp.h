#pragma once
// What the first note open would otherwise pay once per program: loading the
// font engines of the looks a note uses (body, headings, bold and italic,
// code) at the editor's size, and the parser's and stylers' one-time tables.
// Call it when the program is idle, on the main thread, before a note is
// opened: after the window's first frame.
#include "markdown/MarkdownEditorConfiguration.h"

#include <QString>

namespace editor {

// Styles, lays out and draws a small note of every construct off screen, as
// an editor in `fontName` at `fontSize` pixels with `config` would.
void warmUp(const QString& fontName, double fontSize, const markdown::MarkdownEditorConfiguration& config);

}  // namespace editor
