#pragma once
// The one-line question field above the notes: a star-cluster icon, the
// field, and an "Ask" button shown only while there is something to ask.
// It stands above the list (not in a row of it), so assistive technology
// reaches the field as a text field. The draft belongs to the window; the
// bar only reports edits and requests.
#include <QWidget>

class QLabel;
class QLineEdit;

namespace ui::main {

class AccentTextButton;

class AskBar final : public QWidget {
    Q_OBJECT
public:
    explicit AskBar(const QString& draft, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    AccentTextButton* askButton() const { return ask_; }

Q_SIGNALS:
    void draftChanged(const QString& draft);
    // Return in the field, or the "Ask" button.
    void submitted();
    // A click on the bar around a blank field.
    void openChat();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateAskButton();
    void applyColors();

    QLabel* icon_;
    QLineEdit* field_;
    AccentTextButton* ask_;
};

}  // namespace ui::main
