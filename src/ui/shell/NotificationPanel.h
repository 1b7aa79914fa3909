#pragma once
// The floating card panel: prompts as cards in a window of their own at the
// bottom right of the main screen, above other windows, never taking the
// keyboard, so the first click on a card acts at once. The shell makes it and
// attaches it to the router. It draws only while it can be seen: under a
// locked screen its window hides, and when it can draw again it tells the
// router to move the prompts that fell back to desktop notifications.
#include "app/notifications/PanelPresenting.h"
#include "app/notifications/PanelStack.h"
#include "ui/shell/PromptCardColumn.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace core {
class Clock;
}

namespace platform::audio {
class Chime;
}

namespace ui::shell {

class SessionVisibility;

class NotificationPanel final : public QObject, public app::PanelPresenting {
    Q_OBJECT
public:
    static constexpr int kMargin = 16;  // from the right and the bottom of the screen's free area

    struct Options {
        // False in tests that draw nothing: the cards are kept, but no window is made and no chime plays.
        bool drawsOnScreen = true;
        // Where the login manager and the screen saver are asked; the system and session buses by default.
        std::optional<QDBusConnection> systemBus;
        std::optional<QDBusConnection> sessionBus;
        core::Clock* clock = nullptr;  // the countdowns' clock; the system clock by default
        std::function<void()> chime;   // a new card's sound; the synthesised chime by default
        // Whether a compositor draws translucent windows; asked of the X server by default.
        std::optional<bool> translucent;
        // Tests of the panel itself: the offscreen platform's screen counts as one.
        bool offscreenCounts = false;
    };

    NotificationPanel();
    explicit NotificationPanel(Options options, QObject* parent = nullptr);
    ~NotificationPanel() override;

    app::PanelVisibility visibility() const override;
    void present(const app::PanelNotification& notification) override;
    void withdraw(const QString& id) override;
    QStringList presentedIDs() const override { return stack_.ids(); }

    const app::PanelStack& stack() const { return stack_; }
    // The window, made on the first drawing with cards; null before.
    QWidget* window() const;
    PromptCardColumn* column() const { return column_.data(); }
    SessionVisibility& session() const { return *session_; }

    // Where a window of `height` goes on the primary screen's free area.
    static QRect frameFor(int height);
    // Re-reads whether the panel can draw and acts on a change.
    void visibilityMayHaveChanged();

private:
    void render();
    void answer(const app::PanelNotification& notification, app::PanelNotification::Answer answer);
    void makeWindow();

    bool drawsOnScreen_;
    core::Clock& clock_;
    std::unique_ptr<platform::audio::Chime> ownChime_;
    std::function<void()> chime_;
    bool translucent_;
    app::PanelStack stack_;
    SessionVisibility* session_;
    QPointer<PromptCardColumn> column_;
    bool wasVisible_ = true;
};

// Whether a compositing manager runs on the X display (translucent windows show as such).
bool compositorRunning();

}  // namespace ui::shell
