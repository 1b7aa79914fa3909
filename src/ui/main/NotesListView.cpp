/*
 * Turns clicks, keys and context menu requests on the list into signals that carry a note's id,
 * and leaves the work on the note to whoever is connected. Headers and empty states are rows as
 * well, so the handlers ask isNoteRow() before they act. Clicks and Return meet in activate(), and
 * the mouse and keyboard ways to the menu meet in showRowMenu().
 */
#include "ui/main/NotesListView.h"

#include "ui/common/Look.h"
#include "ui/common/OverlayScrollers.h"
#include "ui/main/NotesListDelegate.h"
#include "ui/main/NotesListModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>

namespace ui::main {

NotesListView::NotesListView(NotesListModel* model, QWidget* parent)
    : QListView(parent),
      model_(model),
      delegate_(new NotesListDelegate(this)) {
    setObjectName(QStringLiteral("notesList"));
    setAccessibleName(QStringLiteral("Notes"));
    setModel(model);
    setItemDelegate(delegate_);
    setFrameShape(QFrame::NoFrame);
    // The view asks the delegate for each row's size instead of using one size for all.
    setUniformItemSizes(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, mouseMoveEvent() would run only while a button is held, and the cursor
    // shape would not follow the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setViewportMargins(0, 2, 0, 24);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    ui::common::useOverlayScrollers(this);
    connect(this, &QListView::clicked, this, &NotesListView::activate);
}

void NotesListView::setZoom(double factor) {
    delegate_->setZoom(factor);
    // The view keeps the row positions it has worked out, so a new zoom needs a new layout as well
    // as a repaint.
    doItemsLayout();
    viewport()->update();
}

bool NotesListView::isNoteRow(const QModelIndex& index) const {
    // False for an invalid index, so callers can pass on what indexAt() or currentIndex() returns
    // unchecked.
    return index.isValid() && ListRow::Kind(index.data(NotesListModel::KindRole).toInt()) == ListRow::Kind::note;
}

void NotesListView::activate(const QModelIndex& index) {
    if (isNoteRow(index)) Q_EMIT openNote(index.data(NotesListModel::SessionIDRole).toString());
}

void NotesListView::keyPressEvent(QKeyEvent* event) {
    // On any other row the key falls through to QListView.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isNoteRow(currentIndex())) {
        activate(currentIndex());
        return;
    }
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
        if (isNoteRow(currentIndex())) {
            const QRect r = visualRect(currentIndex());
            // visualRect() is in viewport coordinates, so the viewport does the mapping, not the
            // view.
            showRowMenu(currentIndex(), viewport()->mapToGlobal(r.center()));
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void NotesListView::mouseMoveEvent(QMouseEvent* event) {
    viewport()->setCursor(isNoteRow(indexAt(event->position().toPoint())) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void NotesListView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // A current note is kept; otherwise the first note becomes current, so the keys have a row to
    // act on. A list without notes is left as it is.
    if (!isNoteRow(currentIndex())) {
        for (int row = 0; row < model_->rowCount(); ++row)
            if (isNoteRow(model_->index(row))) {
                setCurrentIndex(model_->index(row));
                break;
            }
    }
}

// Takes the row QListView would land on and steps onward until it meets a note. With header, note,
// header, note, Down from row 1 lands on 2 and goes on to 3; Up from row 1 lands on 0, finds
// nothing above and stays.
QModelIndex NotesListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    QModelIndex next = QListView::moveCursor(action, modifiers);
    const bool down = action == MoveDown || action == MoveNext || action == MovePageDown || action == MoveEnd;
    for (int guard = 0; next.isValid() && !isNoteRow(next) && guard < model_->rowCount(); ++guard) {
        const int row = next.row() + (down ? 1 : -1);
        if (row < 0 || row >= model_->rowCount()) return currentIndex();
        next = model_->index(row);
    }
    return next;
}

QMenu* NotesListView::makeRowMenu(int row) {
    const QModelIndex index = model_->index(row);
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The actions capture the id, not the row, because rows may shift while the menu is open.
    const QString id = index.data(NotesListModel::SessionIDRole).toString();
    QAction* rename = menu->addAction(QStringLiteral("Rename\u2026"));
    connect(rename, &QAction::triggered, this, [this, id] { Q_EMIT renameRequested(id); });
    QAction* remove = menu->addAction(QStringLiteral("Delete\u2026"));
    // A note that is still live cannot be deleted from here.
    remove->setEnabled(!index.data(NotesListModel::LiveRole).toBool());
    connect(remove, &QAction::triggered, this, [this, id] { Q_EMIT deleteRequested(id); });
    return menu;
}

void NotesListView::showRowMenu(const QModelIndex& index, const QPoint& globalPosition) {
    // popup() returns at once; the choice arrives later through the connected actions.
    makeRowMenu(index.row())->popup(globalPosition);
}

void NotesListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!isNoteRow(index)) return;
    // Made current so that the selection shows which note the menu is for.
    setCurrentIndex(index);
    showRowMenu(index, event->reason() == QContextMenuEvent::Mouse
                           ? event->globalPos()
                           : viewport()->mapToGlobal(visualRect(index).center()));
}

}  // namespace ui::main

#include "moc_NotesListView.cpp"  // meta-object code, compiled with this file
