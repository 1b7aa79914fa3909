#pragma once
// How the note page configures its notes editor: the live preview's theme and
// services, the list look, as tall as its text (the page scrolls), and Bold
// and Italic over the notes bus, which the application's menu posts to.
#include "markdown/MarkdownEditorConfiguration.h"

#include <QString>

namespace ui::sessiondetail {

inline const QString kNotesApplyBold = QStringLiteral("ai.quillmere.notes.applyBold");
inline const QString kNotesApplyItalic = QStringLiteral("ai.quillmere.notes.applyItalic");

// Room left and right of the text (the root frame's margins): list markers
// hang left of the text column, and a line never starts left of its frame.
inline constexpr int kNotesHangMargin = 16;

// The one configuration of every notes editor, made on first use.
const markdown::MarkdownEditorConfiguration& notesEditorConfiguration();

// Loads the notes editor's fonts at the text zoom `zoomFactor` and its
// one-time tables, so that the first note opened does not wait for them.
void warmNotesEditor(double zoomFactor);

}  // namespace ui::sessiondetail
