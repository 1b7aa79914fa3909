#pragma once
// What every settings card is drawn with: the section heading, the card
// frame, a row (icon chip, title, wrapping description, control), the switch,
// the divider between rows and the small note under a row. Colours are theme
// tokens, read again when the application's palette changes.
#include "core/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <optional>

class QDialog;
class QHBoxLayout;
class QVBoxLayout;

namespace ui::settings {

// A label drawn in one theme colour at a given size.
class ToneLabel final : public QLabel {
    Q_OBJECT
public:
    ToneLabel(const QString& text, qreal pixels, QFont::Weight weight, core::theme::DynamicColor tone,
              QWidget* parent = nullptr);
    void setTone(core::theme::DynamicColor tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();
    core::theme::DynamicColor tone_;
};

// The 30 by 30 tile with the row's symbol.
class IconChip final : public QWidget {
    Q_OBJECT
public:
    explicit IconChip(QString symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// A painted on/off switch; to assistive technology a check box named after its row.
// Its `toggled` signal is the user's change (a click, a key, or assistive
// technology's Toggle action, which emits no `clicked`); setOn() shows a
// value without it.
class SettingsToggle final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsToggle(const QString& name, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 20}; }
    void setOn(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false;
};

// A push button whose text is in a theme colour (accent, alert), or plain.
class SettingsButton final : public QPushButton {
    Q_OBJECT
public:
    enum class Style { bordered, link };
    SettingsButton(const QString& text, std::optional<core::theme::DynamicColor> tint = std::nullopt,
                   Style style = Style::bordered, QWidget* parent = nullptr);
    void setLabel(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();
    std::optional<core::theme::DynamicColor> tint_;
};

// One setting: the chip, the title over its description, then the control.
class SettingsRow final : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& symbol, const QString& title, const QString& description, QWidget* control,
                QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_->text(); }
    // An empty description hides it.
    void setDescription(const QString& description);
    QString description() const { return description_->text(); }
    ToneLabel* descriptionLabel() const { return description_; }
    // The trailing control (it may change, e.g. a button giving way to a spinner).
    QHBoxLayout* controls() const { return controls_; }

private:
    ToneLabel* title_;
    ToneLabel* description_;
    QHBoxLayout* controls_;
};

// The small note under a row: muted, or in the warning colour.
class Footnote final : public QWidget {
    Q_OBJECT
public:
    enum class Tone { muted, warning };
    explicit Footnote(const QString& text = {}, Tone tone = Tone::muted, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return label_->text(); }
    void setTone(Tone tone);
    Tone tone() const { return tone_; }
    ToneLabel* label() const { return label_; }

private:
    ToneLabel* label_;
    Tone tone_;
};

// The thin line between rows of a card.
QWidget* rowDivider();

// The card frame: its rows stacked with no spacing, on a raised rounded surface.
class SettingsCard final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }
    // Adds a widget to the card; returns it.
    template <typename W>
    W* add(W* widget) {
        addWidget(widget);
        return widget;
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addWidget(QWidget* widget);
    QVBoxLayout* rows_;
};

// A heading over a card; hidden together when the card is absent.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& heading, QWidget* parent = nullptr);
    SettingsCard* card() const { return card_; }
    QString heading() const { return heading_->text(); }

private:
    ToneLabel* heading_;
    SettingsCard* card_;
};

// Sets up a window-modal settings sheet of the given width and lays out its
// heading: the title over a wrapping lead. Returns the sheet's column, for
// what follows the heading.
QVBoxLayout* sheetColumn(QDialog& sheet, const QString& objectName, const QString& title, const QString& lead,
                         int width);

}  // namespace ui::settings
