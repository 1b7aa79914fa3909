#pragma once
// The toolbar's controls: a 28 by 28 icon button with a circle of hover fill,
// and a capsule button (a ghost glyph, or a "plus" and a text) with a fill and
// an outline. Their accessible names are their labels.
#include "core/Theme.h"

#include <QAbstractButton>

namespace ui::common {

class HoverFade;

class IconButton final : public QAbstractButton {
    Q_OBJECT
public:
    // `symbol` is an artwork name; `label` is the tooltip and the accessible name.
    IconButton(QString symbol, const QString& label, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    void setSymbolPixels(qreal pixels) {
        symbolPixels_ = pixels;
        update();
    }
    void setSymbolColor(const core::theme::DynamicColor& token) {
        symbolColor_ = token;
        update();
    }
    // Drawn at 0.3 opacity, with no hover fill, while disabled.
    void setDimsWhenDisabled(bool dims) {
        dimsWhenDisabled_ = dims;
        update();
    }
    HoverFade& hover() { return *hover_; }

    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
    QString symbol_;
    qreal symbolPixels_ = 13;
    core::theme::DynamicColor symbolColor_ = core::theme::palette::mutedText;
    bool dimsWhenDisabled_ = true;
    HoverFade* hover_;
};

class CapsuleButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Content { ghost, plusAndText };
    CapsuleButton(Content content, const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    HoverFade& hover() { return *hover_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
    Content content_;
    HoverFade* hover_;
};

// A focus ring in the accent colour around `rect`, for controls drawn by themselves.
void paintFocusRing(QPainter& painter, const QRectF& rect, qreal radius);
// Whether the focus came from the keyboard (the ring shows only then).
bool isKeyboardFocusReason(Qt::FocusReason reason);

}  // namespace ui::common
