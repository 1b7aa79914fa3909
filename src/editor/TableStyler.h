#pragma once
// The table step of the styling pass: a table the caret is in shows its
// source with dimmed pipes; any other table that stands alone in its
// paragraph collapses to one anchor character carrying its rendered
// picture, fetched from or rendered into the process-wide cache. A table
// wider than the text column also carries the scrollable-block attributes,
// by which the text view shows it in a sideways-scrolling strip.
#include "editor/LivePreviewStyler.h"
#include "editor/StyledRun.h"

namespace editor {

class TableStyler {
public:
    TableStyler() = delete;

    // The runs of every table that takes part: the active ones, and those
    // of a length found among the inactive tables in the scope (so that
    // equal tables are numbered as in a pass over the whole note).
    static StyledRuns styleTables(const StylingContext& ctx);

    // The width a rendered table may take in this pass.
    static double containerWidth(const StylingContext& ctx);
};

}  // namespace editor
