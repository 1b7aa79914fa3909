#pragma once
// The note page's sheets (diagnostics, new template): a window-modal dialog of
// a fixed width on the page's background, its column and its heading.
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;

namespace ui::sessiondetail {

// Sets `sheet` up and returns its column with `heading` (styled here) at the top.
QVBoxLayout* noteSheetColumn(QDialog& sheet, const QString& objectName, const QString& title, int width,
                             QLabel* heading);

}  // namespace ui::sessiondetail
