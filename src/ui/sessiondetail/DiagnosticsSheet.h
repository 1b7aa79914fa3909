#pragma once
// "Diagnostics · N": a window-modal sheet listing the note's technical
// summary and its own log entries in one read-only monospaced list, with
// "Copy All" (plain text) and "Done". Built from the texts it is given; the
// page builds it again when its inputs change.
#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui::sessiondetail {

class DiagnosticsSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kListMinHeight = 180;
    static constexpr int kListMaxHeight = 360;

    explicit DiagnosticsSheet(QWidget* parent = nullptr);

    void setContent(const QStringList& summary, const QStringList& entries);
    // Puts the summary, an empty line and the entries on the clipboard as plain text.
    void copyAll();

    QLabel* titleLabel() const { return title_; }
    QPlainTextEdit* list() const { return list_; }
    QPushButton* copyAllButton() const { return copyAll_; }
    QPushButton* doneButton() const { return done_; }

private:
    QStringList summary_;
    QStringList entries_;
    QLabel* title_;
    QPlainTextEdit* list_;
    QPushButton* copyAll_;
    QPushButton* done_;
};

}  // namespace ui::sessiondetail
