#include "ui/main/DeleteConfirmation.h"

#include <QMessageBox>
#include <QPushButton>

namespace ui::main {

QString deleteConfirmationTitle(const QString& noteTitle) {
    return QStringLiteral("Delete \u201C") + noteTitle + QStringLiteral("\u201D?");
}

QMessageBox* makeDeleteConfirmation(const QString& noteTitle, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::WindowModal);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(deleteConfirmationTitle(noteTitle));
    box->setText(deleteConfirmationTitle(noteTitle));
    box->setInformativeText(kDeleteConfirmationText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    remove->setObjectName(QStringLiteral("delete"));
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

}  // namespace ui::main
