#pragma once
// "Rename note": a window-modal sheet with the title field and Cancel and
// Rename. Rename (and Return) send the draft as typed, unless it is blank.
#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ui::main {

class RenameSheet final : public QDialog {
    Q_OBJECT
public:
    RenameSheet(const QString& draft, QWidget* parent);

    QString draft() const;
    QLineEdit* field() const { return field_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The draft with white space and line breaks trimmed is not empty.
    static bool isValid(const QString& draft);

Q_SIGNALS:
    void draftChanged(const QString& draft);
    // Rename or Return with a valid draft; the sheet closes after it.
    void committed(const QString& draft);

private:
    void commit();

    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* rename_;
};

}  // namespace ui::main
