#pragma once
// Once a widget is shown in a window, puts the keyboard focus in the nearest
// editable line field: the first found among its parent's descendants, then
// the grandparent's, and so on. A field that is not there yet is looked for
// again, six times in all, 50 ms apart.
#include <QObject>
#include <QPointer>

class QLineEdit;
class QWidget;

namespace ui::common {

class FocusTextFieldInWindow final : public QObject {
    Q_OBJECT
public:
    static constexpr int kTries = 6;
    static constexpr int kRetryMs = 50;

    explicit FocusTextFieldInWindow(QWidget* probe);

    bool eventFilter(QObject* watched, QEvent* event) override;
    // The field a search from `probe` finds now, if any.
    static QLineEdit* nearestField(QWidget* probe);

private:
    void focus(int attempt);

    QPointer<QWidget> probe_;
    int generation_ = 0;
};

}  // namespace ui::common
