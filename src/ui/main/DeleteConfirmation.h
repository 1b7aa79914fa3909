#pragma once
// The confirmation before a note is deleted: a window-modal warning,
// "Delete “<title>”?", with Delete and Cancel.
#include <QString>

class QMessageBox;
class QWidget;

namespace ui::main {

QString deleteConfirmationTitle(const QString& noteTitle);
inline const QString kDeleteConfirmationText =
    QStringLiteral("This removes the notes and transcript from this computer. It can't be undone.");

// Made, not shown: the caller opens it and listens to its answer.
QMessageBox* makeDeleteConfirmation(const QString& noteTitle, QWidget* parent);

}  // namespace ui::main
