#pragma once
// Applies the appearance preference to the whole application: the Fusion
// style with a palette made from the theme tokens, light or dark. "system"
// follows the desktop's colour scheme (the portal's org.freedesktop.appearance
// color-scheme, live, and Qt's own colour scheme where Qt reports one); with
// neither, the platform's own palette at launch decides. Dialogs and sheets
// inherit the palette. On a change every widget follows: each hears of the
// new palette (a PaletteChange), colours a view set from a theme token in its
// own palette or style sheet take the token's other value, and each widget
// repaints.
#include "core/Theme.h"
#include "core/ThemePreference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace core {
class Settings;
}

namespace ui::common {

class Appearance final : public QObject {
    Q_OBJECT
public:
    // Reads the portal once (when it is on the bus) and follows its changes
    // and the preference's. Call apply() before the first window.
    Appearance(core::Settings& settings, QDBusConnection bus, QObject* parent = nullptr);
    ~Appearance() override;

    // Sets the style and the palette for the current preference.
    void apply();
    core::theme::Appearance effective() const { return effective_; }

    // The desktop's wish: none when it states none (or there is no portal).
    std::optional<core::theme::Appearance> desktopScheme() const { return desktopScheme_; }
    // What the portal's color-scheme value means: 1 dark, 2 light, else none.
    static std::optional<core::theme::Appearance> schemeFromPortal(uint value);
    // The appearance a preference leads to.
    static core::theme::Appearance resolve(core::ThemePreference preference,
                                           std::optional<core::theme::Appearance> desktop,
                                           core::theme::Appearance platform);
    static QPalette paletteFor(core::theme::Appearance appearance);

    // Tests stand in for the portal.
    void setDesktopScheme(std::optional<core::theme::Appearance> scheme);

    // `palette` and `styleSheet` with every colour that is a theme token's
    // value in `from` replaced by its value in `to` (the alpha kept).
    static QPalette translatedPalette(const QPalette& palette, core::theme::Appearance from,
                                      core::theme::Appearance to);
    static QString translatedStyleSheet(const QString& styleSheet, core::theme::Appearance from,
                                        core::theme::Appearance to);

Q_SIGNALS:
    void changed(core::theme::Appearance appearance);

private Q_SLOTS:
    void onPortalSettingChanged(const QDBusMessage& message);

private:
    // A widget's own colours: its palette when it set any role, its style sheet.
    struct WidgetColours {
        QPointer<QWidget> widget;
        std::optional<QPalette> palette;
        QString styleSheet;
    };
    static std::vector<WidgetColours> widgetColours();
    // Each widget's colours as read before the change, moved from one
    // appearance to the other.
    static void translateWidgets(const std::vector<WidgetColours>& colours, core::theme::Appearance from,
                                 core::theme::Appearance to);

    core::Settings& settings_;
    QDBusConnection bus_;
    std::optional<core::theme::Appearance> desktopScheme_;
    core::theme::Appearance platform_ = core::theme::Appearance::light;
    core::theme::Appearance effective_ = core::theme::Appearance::light;
    bool applied_ = false;
};

}  // namespace ui::common
