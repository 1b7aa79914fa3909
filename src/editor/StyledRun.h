#pragma once
// The unit every live-preview styler produces: a range of the note and the
// format properties it sets there. Runs may overlap; of two runs that set
// one property over the same character the later wins.
#include "markdown/TextRange.h"

#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <optional>
#include <vector>

namespace editor {

struct StyledRun {
    markdown::TextRange range;
    QTextCharFormat format;
    // The paragraph look of the block holding the run's first character.
    std::optional<QTextBlockFormat> block = {};
};
using StyledRuns = std::vector<StyledRun>;

// Folds `run` into `into`, the later value winning. A font size given in
// points replaces one in pixels and the other way round, so a hidden marker
// (a point size) is not overridden by the body's pixel size.
void mergeRunFormat(QTextCharFormat& into, const QTextCharFormat& run);

// The runs cut at every run edge into pieces that do not overlap, each piece
// with the merged format of every run over it, in order; pieces no run
// covers are left out, and equal neighbours join. Empty runs count for nothing.
StyledRuns flattenedRuns(const StyledRuns& runs);

}  // namespace editor
