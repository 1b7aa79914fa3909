#pragma once
// The chat screen's small controls, each drawn by itself in the palette's
// colours: link-style text buttons, the toolbar pills, the composer's send
// button and the round jump-to-latest button. Accessible names are their
// labels or tooltips.
#include "core/Theme.h"

#include <QAbstractButton>
#include <QToolButton>

class QLabel;
class QVariantAnimation;

namespace ui::common {
class HoverFade;
}

namespace ui::chat {

// Gives a label a palette colour that follows the light/dark switch (the
// chat view re-applies it when the application palette changes).
void tintLabel(QLabel* label, const core::theme::DynamicColor& token);
// Re-applies every tinted label's colour under `root`.
void retintLabels(QWidget* root);

// A plain text button: its text at a size in a palette colour, dimmed while
// disabled, underlined under the pointer.
class ChatTextButton final : public QAbstractButton {
    Q_OBJECT
public:
    ChatTextButton(const QString& text, const core::theme::DynamicColor& color, qreal pixelSize,
                   QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    core::theme::DynamicColor color_;
    qreal pixelSize_;
    ui::common::HoverFade* hover_;
};

// A capsule in the toolbar: a 9 px symbol, a 7 px gap and a 13 px title,
// 26 px high with 12 px at the sides, a 1 px border inside and the row
// highlight under the pointer. "Chats" opens its menu at once and draws no
// arrow.
class ChatPill final : public QToolButton {
    Q_OBJECT
public:
    ChatPill(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    // The opacity it is drawn at while disabled (1: drawn as when enabled).
    void setDisabledOpacity(qreal opacity) {
        disabledOpacity_ = opacity;
        update();
    }
    qreal opacity() const { return isEnabled() ? 1.0 : disabledOpacity_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    qreal disabledOpacity_ = 1.0;
    ui::common::HoverFade* hover_;
};

// The composer's 22 px accent circle with an arrow up; 0.35 opacity while
// disabled.
class ChatSendButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kDisabledOpacity = 0.35;
    explicit ChatSendButton(QWidget* parent = nullptr);
    qreal opacity() const { return isEnabled() ? 1.0 : kDisabledOpacity; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 32 px round button over the transcript's lower edge. It fades in and
// out over 0.16 s and takes clicks (and is shown to assistive technology)
// only while `shown`.
class ChatJumpButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 160;
    static constexpr int kDiameter = 32;
    static constexpr int kShadowRoom = 8;
    explicit ChatJumpButton(QWidget* parent = nullptr);
    void setShown(bool shown);
    bool shown() const { return shown_; }
    qreal fade() const { return fade_; }
    QSize sizeHint() const override { return {kDiameter + 2 * kShadowRoom, kDiameter + 2 * kShadowRoom}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool shown_ = false;
    qreal fade_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace ui::chat
