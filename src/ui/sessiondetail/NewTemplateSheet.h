#pragma once
// "New template": a window-modal sheet with the template's name and the
// guidance the language model follows, and Cancel and Create. It keeps
// nothing itself: the page holds the two texts, so Cancel keeps them for the
// next opening and Create clears them.
#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ui::sessiondetail {

class NewTemplateSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kGuidanceMinHeight = 120;

    NewTemplateSheet(const QString& name, const QString& guidance, QWidget* parent);

    // A name of spaces and tabs only cannot be created (line breaks cannot be typed in it).
    static bool canCreate(const QString& name);

    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* guidanceField() const { return guidance_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }

Q_SIGNALS:
    void nameChanged(const QString& name);
    void guidanceChanged(const QString& guidance);
    // Create: both texts exactly as typed. The sheet closes after it.
    void created(const QString& name, const QString& guidance);

private:
    void create();

    QLineEdit* name_;
    QPlainTextEdit* guidance_;
    QPushButton* cancel_;
    QPushButton* create_;
};

}  // namespace ui::sessiondetail
