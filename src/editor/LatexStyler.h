#pragma once
// Formulas in place of their source: a «$$ … $$» block standing alone in
// its paragraph and a «$ … $» span in running text are shown as the host
// renderer's picture while the caret is elsewhere. Without a renderer (the
// notes use the do-nothing one) the source stays, its markers muted. A
// formula's source never carries spelling marks.
#include "editor/LivePreviewStyler.h"
#include "editor/StyledRun.h"

namespace editor {

class LatexStyler {
public:
    LatexStyler() = delete;

    static StyledRuns styleBlockLatex(const StylingContext& ctx);
    // Spans inside a table are the table's; spans in headings render at the
    // heading's size, spans in quotes in the muted colour.
    static StyledRuns styleInlineLatex(const StylingContext& ctx);

    // Fixed, whatever the configured heading sizes: level 1 to 6.
    static double headingMultiplier(int level);
};

}  // namespace editor
