#pragma once
// The pieces every onboarding page is made of: the capsule buttons (primary,
// secondary, provider), the skip link, the status note in one of three tones,
// and the drawn Google "G".
#include "core/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

class QLabel;

namespace ui::common {
class BusyIndicator;
class HoverFade;
}  // namespace ui::common

namespace ui::onboarding {

enum class Tone { warning, success, neutral };
const core::theme::DynamicColor& toneColor(Tone tone);

// A full-width capsule. Primary: the accent fill, white semibold text, a white
// spinner while busy. Provider: the raised fill with an outline, a glyph (a
// spinner in its place while busy). Secondary: an outline only, never busy.
// Busy buttons refuse presses. The accessible name is the label.
class PageButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { primary, secondary, provider };
    PageButton(Kind kind, const QString& label, QWidget* glyph = nullptr, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    ui::common::HoverFade& hover() { return *hover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {80, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeInnerWidgets();
    int labelWidth() const;

    Kind kind_;
    bool busy_ = false;
    QWidget* glyph_ = nullptr;
    ui::common::BusyIndicator* spinner_ = nullptr;
    ui::common::HoverFade* hover_;
};

// A plain text button in the muted colour, with the pointing hand.
class SkipLink final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SkipLink(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol and a wrapping line of 12 px text, both in the tone's colour.
class NoteLine final : public QWidget {
    Q_OBJECT
public:
    NoteLine(const QString& text, const QString& symbol, Tone tone, QWidget* parent = nullptr);
    QString text() const;
    Tone tone() const { return tone_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Tone tone_;
    QLabel* label_;
};

// The Google "G": four arcs and a bar, drawn in a square.
class GoogleGlyph final : public QWidget {
    Q_OBJECT
public:
    explicit GoogleGlyph(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }

    struct Arc {
        qreal from;  // degrees, clockwise from the rightmost point
        qreal to;
        QColor color;
    };
    static const std::array<Arc, 4>& arcs();
    static QColor barColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui::onboarding
