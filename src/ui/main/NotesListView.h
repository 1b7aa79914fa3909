#pragma once
// The notes list: one list view over NotesListModel, drawn by its delegate,
// with thin overlay scroll bars. A click, Return or Enter opens a note; its
// context menu (right click, the Menu key or Shift+F10) renames or deletes it.
// The arrow keys move between notes, passing over headers.
#include <QListView>

namespace ui::main {

class NotesListDelegate;
class NotesListModel;

class NotesListView final : public QListView {
    Q_OBJECT
public:
    NotesListView(NotesListModel* model, QWidget* parent = nullptr);

    NotesListDelegate* delegate() const { return delegate_; }
    NotesListModel* notes() const { return model_; }
    void setZoom(double factor);
    // The row menu as it opens for a note (tests and screenshots read it).
    class QMenu* makeRowMenu(int row);

Q_SIGNALS:
    void openNote(const QString& id);
    void renameRequested(const QString& id);
    void deleteRequested(const QString& id);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool isNoteRow(const QModelIndex& index) const;
    void activate(const QModelIndex& index);
    void showRowMenu(const QModelIndex& index, const QPoint& globalPosition);

    NotesListModel* model_;
    NotesListDelegate* delegate_;
};

}  // namespace ui::main
