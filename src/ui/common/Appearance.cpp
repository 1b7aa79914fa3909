/*
 * Chooses the light or dark look from the stored preference, the desktop portal and the platform,
 * and moves the running application to it. The constructor gathers the inputs without restyling
 * anything, and scheme changes reported by the portal or by Qt are merely recorded until apply()
 * has run once. The first apply() sets the style and the palette. Later ones also translate
 * colours that widgets set themselves, by finding the token each colour belongs to in the old look
 * and taking its value in the new one. applied_ and effective_ hold what is in force, so an
 * apply() that changes nothing returns early.
 */
#include "ui/common/Appearance.h"

#include "core/Log.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QWidget>

#include <array>

namespace ui::common {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceGroup = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";
// A portal that is on the bus answers at once; one that hangs does not hold the launch.
constexpr int kPortalReadTimeoutMs = 500;

// The portal wraps the value in one variant, or (older portals) in two.
uint portalUint(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    // A value that is no number becomes 0, which schemeFromPortal() takes as no preference.
    return value.toUInt();
}

// Judges by the window background: #202020 has a lightness of about 0.13 and counts as dark,
// #f0f0f0 about 0.94 and counts as light.
core::theme::Appearance appearanceOfPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? core::theme::Appearance::dark
                                                              : core::theme::Appearance::light;
}

// Every token a view may have taken a colour from.
constexpr std::array<core::theme::DynamicColor, 28> kTokens{
    core::theme::palette::background,
    core::theme::palette::surface,
    core::theme::palette::surfaceRaised,
    core::theme::palette::surfaceHover,
    core::theme::palette::paperHover,
    core::theme::palette::floatingHover,
    core::theme::palette::rowHighlight,
    core::theme::palette::text,
    core::theme::palette::mutedText,
    core::theme::palette::accent,
    core::theme::palette::accentLight,
    core::theme::palette::border,
    core::theme::palette::divider,
    core::theme::palette::error,
    core::theme::palette::online,
    core::theme::palette::bubbleYou,
    core::theme::palette::bubbleThem,
    core::theme::palette::bubbleSpeakers[1],
    core::theme::palette::bubbleSpeakers[2],
    core::theme::palette::bubbleSpeakers[3],
    core::theme::palette::speakerLabel,
    core::theme::palette::findMatch,
    core::theme::palette::findCurrent,
    core::theme::palette::warning,
    core::theme::palette::alert,
    core::theme::palette::tooltip,
    core::theme::palette::tooltipText,
    core::theme::palette::tooltipShortcut,
};

// The token value in `to` of a colour that is a token's value in `from`.
std::optional<QColor> tokenColourIn(const QColor& colour, core::theme::Appearance from, core::theme::Appearance to) {
    // A fully transparent colour shows nothing, so its RGB part says nothing about a token.
    if (!colour.isValid() || colour.alpha() == 0) return std::nullopt;
    // Alpha is left out of the comparison, so a token used half transparent is still recognised;
    // the result gets the original alpha back.
    const QRgb rgb = colour.rgb() & 0xFFFFFF;
    // The first match wins. Where two tokens share a value in `from` but differ in `to`, their
    // order in kTokens decides the outcome.
    for (const core::theme::DynamicColor& token : kTokens) {
        if ((token.resolve(from).rgb() & 0xFFFFFF) != rgb) continue;
        QColor out = token.resolve(to);
        out.setAlpha(colour.alpha());
        return out;
    }
    return std::nullopt;
}

// Which colour scheme Qt reports, where it reports one.
std::optional<core::theme::Appearance> qtColorScheme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark: return core::theme::Appearance::dark;
    case Qt::ColorScheme::Light: return core::theme::Appearance::light;
    default: return std::nullopt;
    }
#else
    return std::nullopt;  // Qt 6.4 reports none: the portal and the launch palette decide
#endif
}

}  // namespace

Appearance::Appearance(core::Settings& settings, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      settings_(settings),
      bus_(std::move(bus)) {
    // The platform's own palette, before ours replaces it; Qt's colour scheme where it has one.
    platform_ = qtColorScheme().value_or(appearanceOfPalette(QGuiApplication::palette()));
    // A new preference takes effect at once, without a restart.
    connect(&settings_, &core::Settings::changed, this, [this](const QString& key) {
        if (key == core::setting::themePreference.key) apply();
    });
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        // When Qt reports an unknown scheme, platform_ keeps its last value.
        if (const std::optional<core::theme::Appearance> scheme = qtColorScheme()) {
            platform_ = *scheme;
            if (applied_) apply();
        }
    });
#endif
    // Without a bus desktopScheme_ stays empty, and the system preference falls back to platform_.
    if (!bus_.isConnected()) return;
    // The whole message: a QDBusVariant parameter finds no slot while its
    // meta-type is not registered yet, and the connection then fails silently.
    bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                 QString::fromLatin1(kPortalSettings), QStringLiteral("SettingChanged"), this,
                 SLOT(onPortalSettingChanged(QDBusMessage)));
    QDBusConnectionInterface* busInterface = bus_.interface();
    // The signal is connected before this check, so a portal that appears later can still report
    // changes. Skipping the call when nobody owns the name also avoids having the bus start the
    // service and wait for it.
    if (!busInterface || !busInterface->isServiceRegistered(QString::fromLatin1(kPortalService))) return;
    QDBusMessage read =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kPortalSettings), QStringLiteral("Read"));
    read << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
    // Blocks this thread without running an event loop, for at most the timeout. An error or a
    // timeout gives no ReplyMessage and leaves desktopScheme_ empty.
    const QDBusMessage answer = bus_.call(read, QDBus::Block, kPortalReadTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        desktopScheme_ = schemeFromPortal(portalUint(answer.arguments().constFirst()));
}

Appearance::~Appearance() = default;

// 0 and values other than 1 and 2 mean no preference, so that resolve() can turn to the platform.
std::optional<core::theme::Appearance> Appearance::schemeFromPortal(uint value) {
    if (value == 1) return core::theme::Appearance::dark;
    if (value == 2) return core::theme::Appearance::light;
    return std::nullopt;
}

// An explicit light or dark wins over everything. For the system preference the portal's answer
// comes before the platform's: desktop light with platform dark gives light, and no desktop answer
// with platform dark gives dark.
core::theme::Appearance Appearance::resolve(core::ThemePreference preference,
                                            std::optional<core::theme::Appearance> desktop,
                                            core::theme::Appearance platform) {
    switch (preference) {
    case core::ThemePreference::light: return core::theme::Appearance::light;
    case core::ThemePreference::dark: return core::theme::Appearance::dark;
    case core::ThemePreference::system: break;
    }
    return desktop.value_or(platform);
}

QPalette Appearance::paletteFor(core::theme::Appearance appearance) {
    namespace p = core::theme::palette;
    const auto c = [appearance](const core::theme::DynamicColor& token) { return token.resolve(appearance); };
    QPalette pal;
    pal.setColor(QPalette::Window, c(p::background));
    pal.setColor(QPalette::WindowText, c(p::text));
    pal.setColor(QPalette::Base, c(p::surfaceRaised));
    pal.setColor(QPalette::AlternateBase, c(p::surface));
    pal.setColor(QPalette::Text, c(p::text));
    pal.setColor(QPalette::PlaceholderText, c(p::mutedText));
    pal.setColor(QPalette::Button, c(p::surfaceRaised));
    pal.setColor(QPalette::ButtonText, c(p::text));
    pal.setColor(QPalette::BrightText, c(p::alert));
    pal.setColor(QPalette::Highlight, c(p::accent));
    pal.setColor(QPalette::HighlightedText,
                 appearance == core::theme::Appearance::dark ? c(p::background) : QColor(Qt::white));
    pal.setColor(QPalette::Link, c(p::accent));
    pal.setColor(QPalette::LinkVisited, c(p::accentLight));
    pal.setColor(QPalette::ToolTipBase, c(p::tooltip));
    pal.setColor(QPalette::ToolTipText, c(p::tooltipText));
    pal.setColor(QPalette::Light, c(p::surfaceHover));
    pal.setColor(QPalette::Midlight, c(p::surface));
    pal.setColor(QPalette::Mid, c(p::border));
    pal.setColor(QPalette::Dark, c(p::border));
    pal.setColor(QPalette::Shadow, c(p::divider));
    QColor muted = c(p::mutedText);
    // setColor() without a group writes to the active, inactive and disabled groups alike, so the
    // muted text for disabled widgets has to be set after the general colours or it would be
    // overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, muted);
    return pal;
}

void Appearance::apply() {
    const core::ThemePreference preference = core::storedThemePreference(settings_);
    const core::theme::Appearance next = resolve(preference, desktopScheme_, platform_);
    // applied_ is tested too, because the first call must set the style and palette even if
    // effective_ already equals the result.
    if (applied_ && next == effective_) return;
    const bool first = !applied_;
    applied_ = true;
    // The look being left is kept, as the translation below needs it to recognise the old token
    // values.
    const core::theme::Appearance previous = effective_;
    effective_ = next;
    if (first) {
        // If the style cannot be created, the current one stays and the palette is still set.
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    }
    // On the first call no earlier look of ours exists to translate from, so it ends here and
    // `changed` is not emitted.
    if (first) {
        QApplication::setPalette(paletteFor(next));
        return;
    }
    // The widgets' own colours, read before anything restyles itself: a
    // colour a view already set for the new look must not be moved again
    // (the light tooltip is the dark background).
    std::vector<WidgetColours> before = widgetColours();
    QApplication::setPalette(paletteFor(next));
    translateWidgets(before, previous, next);
    // Qt tells no widget that already exists (measured on 6.4): each window
    // is told here, and passes the new palette on to its children, whose
    // `changeEvent` then sees a PaletteChange. Last, so a view that sets its
    // own colours for the look has the final word.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        QEvent event(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(window, &event);
    }
    // Emitted last, when palettes and style sheets have already been moved, so receivers see the
    // finished state.
    Q_EMIT changed(next);
}

QPalette Appearance::translatedPalette(const QPalette& palette, core::theme::Appearance from,
                                       core::theme::Appearance to) {
    // Starting from a copy keeps colours that match no token, which a view chose for itself, as
    // they are.
    QPalette out = palette;
    const quint64 mask = palette.resolveMask();
    for (int group = 0; group < int(QPalette::NColorGroups); ++group)
        for (int role = 0; role < int(QPalette::NColorRoles); ++role) {
            // Only the colours the widget set itself; the rest come from the application.
            if (!(mask & (quint64(1) << (group * int(QPalette::NColorRoles) + role)))) continue;
            const auto g = QPalette::ColorGroup(group);
            const auto r = QPalette::ColorRole(role);
            if (const std::optional<QColor> c = tokenColourIn(palette.color(g, r), from, to)) out.setColor(g, r, *c);
        }
    return out;
}

QString Appearance::translatedStyleSheet(const QString& styleSheet, core::theme::Appearance from,
                                         core::theme::Appearance to) {
    // Matches exactly six hex digits. The word boundary rejects the eight-digit form with alpha,
    // and three-digit colours do not match either, so both stay as written.
    static const QRegularExpression hex(QStringLiteral("#[0-9A-Fa-f]{6}\\b"));
    QString out;
    qsizetype copied = 0;
    // `copied` marks the end of the text already taken over. In "color:#112233;" the match runs
    // from 6 to 13: if it is a token, "color:" and the new colour are appended and `copied`
    // becomes 13. A colour that is no token leaves `copied` alone and goes out unchanged with the
    // next piece.
    for (QRegularExpressionMatchIterator it = hex.globalMatch(styleSheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const std::optional<QColor> c = tokenColourIn(QColor(m.captured()), from, to);
        if (!c) continue;
        out += QStringView(styleSheet).sliced(copied, m.capturedStart() - copied);
        out += c->name();
        copied = m.capturedEnd();
    }
    // A replacement ends at 7 at the earliest, so 0 means there was none and the original is
    // returned.
    if (copied == 0) return styleSheet;
    out += QStringView(styleSheet).sliced(copied);
    return out;
}

// Takes copies before anything changes, for the widgets that have palette colours or a style sheet
// of their own. The others follow the application palette and need no entry.
std::vector<Appearance::WidgetColours> Appearance::widgetColours() {
    std::vector<WidgetColours> out;
    for (QWidget* widget : QApplication::allWidgets()) {
        const bool ownPalette = widget->palette().resolveMask() != 0;
        if (!ownPalette && widget->styleSheet().isEmpty()) continue;
        out.push_back(
            {widget, ownPalette ? std::optional<QPalette>(widget->palette()) : std::nullopt, widget->styleSheet()});
    }
    return out;
}

// Works from the snapshot rather than the widgets' present colours, so a colour set while others
// restyle is not taken for an old one. Setters are called only where the value differs, which
// spares the other widgets a needless restyle.
void Appearance::translateWidgets(const std::vector<WidgetColours>& colours, core::theme::Appearance from,
                                  core::theme::Appearance to) {
    for (const WidgetColours& c : colours) {
        if (!c.widget) continue;  // gone while another restyled itself
        if (c.palette) {
            const QPalette moved = translatedPalette(*c.palette, from, to);
            if (moved != *c.palette) c.widget->setPalette(moved);
        }
        if (!c.styleSheet.isEmpty()) {
            const QString moved = translatedStyleSheet(c.styleSheet, from, to);
            if (moved != c.styleSheet) c.widget->setStyleSheet(moved);
        }
    }
    // Widgets that paint straight from tokens, as ChatView does for its background, have nothing
    // to translate and are repainted here.
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

// An empty scheme withdraws the desktop's answer and hands the choice back to platform_. Before
// the first apply() the value is just stored.
void Appearance::setDesktopScheme(std::optional<core::theme::Appearance> scheme) {
    desktopScheme_ = scheme;
    if (applied_) apply();
}

void Appearance::onPortalSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // The signal carries group, key and value, and reports other settings too. The size is tested
    // first because at() needs a valid index. A value of 1 for the colour scheme key ends up as
    // dark.
    if (arguments.size() < 3 || arguments.at(0).toString() != QLatin1String(kAppearanceGroup) ||
        arguments.at(1).toString() != QLatin1String(kColorSchemeKey))
        return;
    setDesktopScheme(schemeFromPortal(portalUint(arguments.at(2))));
}

}  // namespace ui::common

#include "moc_Appearance.cpp"  // meta-object code, compiled with this file
