#pragma once
// Thin, transient scroll bars that lie over the content instead of beside it:
// the area's own bars are turned off and a thin bar floats over the edge of the
// view, shown while the content moves or the pointer is on it and faded out
// soon after.
class QAbstractScrollArea;

namespace ui::common {

void useOverlayScrollers(QAbstractScrollArea* area);

}  // namespace ui::common
