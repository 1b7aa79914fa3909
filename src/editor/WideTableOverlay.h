#pragma once
// Tables wider than the text column, shown in thin sideways-scrolling
// strips laid over the text. The styler marks such a table's anchor with
// the scrollable-block attributes and leaves it undrawn; the text view's
// `WideTableOverlays` puts a `WideTableOverlay` over each one, keeps it in
// place through edits, scrolling and width changes, and remembers each
// table's sideways position for as long as the view lives.
#include "editor/EditorImage.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

class QTextDocument;

namespace editor {

class NativeTextView;
class WideTableOverlay;

// A scroll bar with no groove and a knob that is a pill at most 5 pixels
// thick with 2-pixel side margins, in the muted text colour at 0.3; shown
// while its strip is hovered or scrolled and hidden a second after.
class SubtleScroller : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int thickness = 14;
    static constexpr int hideDelayMs = 1000;

    explicit SubtleScroller(QWidget* parent = nullptr);
    // Where the knob is drawn; empty when there is no room for one.
    QRectF knobRect() const;
    bool isKnobShown() const { return shown_; }
    void reveal();  // shown now, hidden a second after the last reveal
    QSize sizeHint() const override;
    QPointer<QWidget> hoverArea;  // while the pointer is over it the knob stays

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    QTimer hideTimer_;
    bool shown_ = false;
};

// The table's picture, starting `leftInset` from the strip's left edge. A
// click puts the caret at the table's first character.
class WideTableImageView : public QWidget {
    Q_OBJECT
public:
    explicit WideTableImageView(WideTableOverlay* owner);
    void setImage(EditorImageHandle image);
    const EditorImageHandle& image() const { return image_; }
    void setLeftInset(double inset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void fitSize();

    QPointer<WideTableOverlay> owner_;
    EditorImageHandle image_;
    double leftInset_ = 0;
};

class WideTableOverlay : public QScrollArea {
    Q_OBJECT
public:
    WideTableOverlay(qint64 sourceID, EditorImageHandle image, NativeTextView* owner, qsizetype anchorLocation,
                     QWidget* host);

    qint64 sourceID() const { return sourceID_; }
    qsizetype anchorTextLocation = 0;
    double leftContentInset() const { return leftContentInset_; }
    void setLeftContentInset(double inset);
    NativeTextView* ownerTextView() const { return owner_; }
    WideTableImageView* imageView() const { return imageView_; }
    SubtleScroller* scroller() const { return scroller_; }
    double documentTop = 0;  // the table's top in document coordinates

protected:
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

private:
    qint64 sourceID_;
    QPointer<NativeTextView> owner_;
    WideTableImageView* imageView_;
    SubtleScroller* scroller_;
    double leftContentInset_ = 0;
};

// The strips of one text view.
class WideTableOverlays : public QObject {
    Q_OBJECT
public:
    explicit WideTableOverlays(NativeTextView* view);

    // Queues one update for the next turn of the event loop; any number of
    // requests before it runs make one update.
    void requestUpdate();
    void performUpdate();
    void removeAll();
    // Moves the strips with the view's vertical scrolling.
    void followScroll();

    const QHash<qint64, WideTableOverlay*>& overlays() const { return overlays_; }
    QHash<qint64, double>& horizontalScrollOffsets() { return offsets_; }
    int updateCount() const { return updateCount_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* hostWidget() const;
    QPoint documentToHost(QPointF documentPoint) const;
    void restyleTablesForWidth();

    NativeTextView* view_;
    // Kept apart: its events can still arrive while the view is being destroyed.
    QWidget* viewport_;
    QHash<qint64, WideTableOverlay*> overlays_;
    QHash<qint64, double> offsets_;  // never cleared while the view lives
    bool pending_ = false;
    int updateCount_ = 0;
    double styledColumnWidth_ = -1;
};

}  // namespace editor
