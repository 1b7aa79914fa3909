/*
 * Turns a dialog the caller owns into a window-modal sheet of fixed width and returns the column,
 * to which the caller adds its own rows below the heading.
 */
#include "ui/sessiondetail/NoteSheetColumn.h"

#include "ui/common/Look.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

namespace ui::sessiondetail {

QVBoxLayout* noteSheetColumn(QDialog& sheet, const QString& objectName, const QString& title, int width,
                             QLabel* heading) {
    sheet.setObjectName(objectName);
    sheet.setWindowTitle(title);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setFixedWidth(width);
    sheet.setAutoFillBackground(true);
    QPalette pal = sheet.palette();
    pal.setColor(QPalette::Window, ui::common::color(core::theme::palette::background));
    sheet.setPalette(pal);

    // Built on the sheet, the layout becomes the sheet's own, and adding the heading makes the
    // sheet its parent too.
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(ui::common::uiFont(15, QFont::DemiBold));
    column->addWidget(heading);
    return column;
}

}  // namespace ui::sessiondetail
