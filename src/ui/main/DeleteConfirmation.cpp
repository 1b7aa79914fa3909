#include "ui/main/DeleteConfirmation.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

namespace ui::main {

QString deleteConfirmationTitle(const QString& noteTitle) {
    return QStringLiteral("Delete \u201C") + noteTitle + QStringLiteral("\u201D?");
}

namespace {
constexpr int kTitleBarRoom = 160;  // the window's buttons and the title's margins
constexpr int kIconRoom = 80;       // the warning icon beside the text
constexpr int kMinimumWidth = 380;
constexpr int kMaximumWidth = 560;
}  // namespace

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
    // A message box takes the width of its shortest line, which leaves the
    // window's title cut short. It is made wide enough for the title in the
    // title bar (decorations and their buttons need room beside it) and for the
    // message on two lines; a longer title wraps in the body instead.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const QFontMetrics body(box->font());
    const int width = std::clamp(std::max(title.horizontalAdvance(box->windowTitle()) + kTitleBarRoom,
                                          body.horizontalAdvance(kDeleteConfirmationText) / 2 + kIconRoom),
                                 kMinimumWidth, kMaximumWidth);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

}  // namespace ui::main
