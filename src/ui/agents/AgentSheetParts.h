#pragma once
// The pieces both agent sheets are made of: labels that never read rich
// text, link-style, bordered and filled buttons in a palette role, painted
// rounded boxes, and bundled symbols in a role's colour.
#include "core/Theme.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <optional>

namespace ui::agents {

// A label for text that may come from outside: always plain text.
QLabel* sheetLabel(qreal pixels, QFont::Weight weight = QFont::Normal, bool wraps = true);
// The monospaced system font at `pixels`.
QFont monospaceFont(qreal pixels, QFont::Weight weight = QFont::Normal);
// Text of a widget (and its children) in a palette role.
void setTextRole(QWidget* widget, const core::theme::DynamicColor& role);

// A button that reads as a link: no frame, its text in `role`.
QPushButton* linkButton(const QString& text, const core::theme::DynamicColor& role, qreal pixels = 13);
// The prominent kind: filled with `role`, its text in the background colour.
QPushButton* filledButton(const QString& text, const core::theme::DynamicColor& role);
// The bordered kind: the platform's frame, its text in `role`.
QPushButton* borderedButton(const QString& text, const core::theme::DynamicColor& role);
// Colours of the three kinds again, after the appearance changed.
void applyLinkLook(QPushButton* button, const core::theme::DynamicColor& role);
void applyFilledLook(QPushButton* button, const core::theme::DynamicColor& role);
void applyBorderedLook(QPushButton* button, const core::theme::DynamicColor& role);

// A rounded rectangle behind its children: a fill, and optionally a 1 px
// stroke inside the edge.
class SheetBox final : public QWidget {
public:
    struct Look {
        core::theme::DynamicColor fill;
        qreal fillOpacity = 1.0;
        std::optional<core::theme::DynamicColor> stroke;
        qreal strokeOpacity = 1.0;
    };
    explicit SheetBox(Look look, QWidget* parent = nullptr) : QWidget(parent), look_(look) {}

    // A child kept in the top right corner, `inset` from the right edge and
    // `top` from the top, outside the layout: wrapped text beside it measures
    // its height in one column.
    void setCornerWidget(QWidget* corner, int inset, int top);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCorner();

    Look look_;
    QWidget* corner_ = nullptr;
    int inset_ = 0;
    int top_ = 0;
};

// A symbol of the bundled artwork, `pixels` square, in `role`.
class SymbolLabel final : public QLabel {
public:
    SymbolLabel(QString symbol, qreal pixels, const core::theme::DynamicColor& role, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const core::theme::DynamicColor& role);
    const QString& symbol() const { return symbol_; }
    // Drawn again in the current appearance.
    void refresh();

private:
    QString symbol_;
    qreal pixels_;
    core::theme::DynamicColor role_;
};

// Sets `dialog` to the height its layout needs at its fixed width, after
// every layout inside it forgot what it had measured.
void fitHeightToWidth(QWidget* dialog);

// Outside text as it may be shown: format characters (bidi overrides,
// zero-width characters) removed, so the text reads as what it is.
QString withoutFormatCharacters(const QString& text);

}  // namespace ui::agents
