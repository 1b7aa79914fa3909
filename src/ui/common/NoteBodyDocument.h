#pragma once
// Note-shaped Markdown (headings, bullets, numbered items, paragraphs) as a
// read-only QTextDocument: one text block per llm::NoteBody block, with the
// inline Markdown of each line as character formats. The text goes in only
// through QTextCursor, never as HTML, so markup in a model's answer stays text.
#include "llm/NoteBody.h"
#include "markdown/InlineRuns.h"

#include <QFont>
#include <QString>
#include <QTextBlock>

#include <cmath>
#include <optional>
#include <vector>

class QTextDocument;
class QTextCursor;

namespace ui::common {

// Sizes of the note body at a zoom factor of 1, in logical pixels.
namespace notebody {
inline constexpr double kTextSize = 16;
inline constexpr double kBulletGlyphSize = 8.5;
inline constexpr double kLineSpacing = 5.5;
inline constexpr double kHeadingGap = 30;
inline constexpr double kBlockGap = 10;
inline constexpr double kHashOffset = 21;  // the "#" stands this far left of a heading's text
inline constexpr double kLevelIndent = 14.5;
inline constexpr double kBulletIndent = 6;
inline constexpr double kMarkerSlot = 11;
}  // namespace notebody

// Fills a document with note blocks and keeps it in step with later texts.
class NoteBodyDocument {
public:
    explicit NoteBodyDocument(QTextDocument& document, markdown::InlineRunParse parse = {});

    // Shows `text` at `zoom`. Blocks equal to the ones already shown at the
    // same zoom are kept, so text that grows at its end (a streamed answer)
    // rebuilds only its last lines.
    void setContent(const QString& text, double zoom);

    const std::vector<llm::NoteBody::Block>& blocks() const { return blocks_; }
    double zoom() const { return zoom_; }
    // The room left of the text column for the hanging "#": 21 × zoom, in whole pixels.
    double gutter() const { return std::ceil(notebody::kHashOffset * zoom_); }

    // The kind a block of the document shows; nothing in an empty document.
    static std::optional<llm::NoteBody::Block::Kind> kindOf(const QTextBlock& block);

private:
    void appendBlock(QTextCursor& cursor, const llm::NoteBody::Block& block, bool first);
    void insertInline(QTextCursor& cursor, const QString& line, const QFont& font);

    QTextDocument& document_;
    markdown::InlineRunParse parse_;
    std::vector<llm::NoteBody::Block> blocks_;
    double zoom_ = 1.0;
};

}  // namespace ui::common
