/*
 * Gives a QListView the settings the people pages' lists have in common, so that they scroll,
 * react to hovering and show the page behind them alike.
 */
#include "ui/people/RowList.h"

#include "ui/common/OverlayScrollers.h"

#include <QListView>
#include <QScrollBar>

namespace ui::peopleview {

void setUpRowList(QListView& list) {
    list.setFrameShape(QFrame::NoFrame);
    list.setUniformItemSizes(false);
    // Lays the rows out again when the view is resized.
    list.setResizeMode(QListView::Adjust);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.verticalScrollBar()->setSingleStep(24);
    list.setSelectionMode(QAbstractItemView::NoSelection);
    list.setMouseTracking(true);
    list.setAutoFillBackground(false);
    list.viewport()->setAutoFillBackground(false);
    common::useOverlayScrollers(&list);
}

}  // namespace ui::peopleview
