#pragma once
// The chat transcript's column: its parts (the empty state, the exchanges,
// the room at the end) stacked top to bottom with a fixed gap. It places them
// itself and remembers each part's height for the column's width until the
// owner says that part changed, so a growing last answer measures only
// itself, not every exchange above it, and the column grows by that much.
// (A part's own layout requests are no sign: building one exchange sends
// several as its nested layouts settle.)
//
// A part may be deferred (ChatDeferredPart): it stands at an estimated height
// and is built only once it comes within a screen of the visible band, so a
// long conversation opens at the cost of what shows.
#include "ui/chat/ChatDeferredPart.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace ui::chat {

class ChatTranscriptColumn final : public QWidget {
    Q_OBJECT
public:
    explicit ChatTranscriptColumn(int spacing, QWidget* parent = nullptr);

    // Makes `part` a child shown at `index` among the parts (clamped), placed
    // on the next turn of the event loop. A part deleted or given another
    // parent leaves the column.
    void insertPart(int index, QWidget* part);
    int partCount() const { return int(parts_.size()); }
    // What `part` shows changed: it is measured again on the next turn.
    void partChanged(QWidget* part);

    // The stretch of the column on screen, in its own coordinates; `atEnd`:
    // the view follows the column's end, and the band is its last bottom − top
    // pixels whatever the parts' heights turn out to be. Deferred parts within
    // a screen's height of the band are built, now.
    void setVisibleBand(int top, int bottom, bool atEnd);
    // How much the parts built above the band grew since the last call: the
    // owner scrolls by that much to keep what is on screen in place.
    int takeGrowthAbove();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Part {
        QPointer<QWidget> widget;
        int height = -1;  // for width_; -1: measure again
    };

    void forget(QObject* part);
    void relayout();

    int spacing_;
    std::vector<Part> parts_;
    int width_ = -1;
    int height_ = 0;
    int bandTop_ = 0;
    int bandBottom_ = -1;  // below bandTop_: no band yet, nothing deferred is built
    bool bandAtEnd_ = false;
    int growthAbove_ = 0;
};

}  // namespace ui::chat
