#pragma once
// Note-shaped Markdown shown read-only: the summary on the note page and the
// chat's answers. One document, selectable across lines with the mouse and the
// keyboard and read as one text by assistive technology; it takes the height
// its text needs at a width, so a page or a chat stacks it like a label.
//
// Each heading's "#" hangs left of the text column, in the gutter(): the
// embedding column starts gutter() to the right of the view's left edge.
#include "ui/common/NoteBodyDocument.h"

#include <QTextBrowser>

#include <functional>
#include <vector>

namespace ui::common {

class NoteBodyView final : public QTextBrowser {
    Q_OBJECT
public:
    explicit NoteBodyView(QWidget* parent = nullptr, markdown::InlineRunParse parse = {});

    void setText(const QString& text);
    QString text() const { return text_; }
    // The caller's text zoom factor (core::TextZoom::factor()).
    void setZoom(double zoom);
    double zoom() const { return zoom_; }

    // What opens an activated link of an openable scheme; the desktop's
    // handler (QDesktopServices) unless replaced.
    void setLinkOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

    double gutter() const { return body_.gutter(); }
    const NoteBodyDocument& body() const { return body_; }
    // Where each heading's "#" is drawn, in the view's coordinates.
    std::vector<QRectF> headingMarks() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void openLink(const QUrl& url);
    QFont headingMarkFont() const;

    NoteBodyDocument body_;
    QString text_;
    double zoom_ = 1.0;
    bool keyboardFocus_ = false;
    std::function<void(const QUrl&)> opener_;
};

}  // namespace ui::common
