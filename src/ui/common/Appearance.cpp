#include "ui/common/Appearance.h"

#include "core/Log.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>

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
    return value.toUInt();
}

core::theme::Appearance appearanceOfPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? core::theme::Appearance::dark
                                                              : core::theme::Appearance::light;
}

}  // namespace

Appearance::Appearance(core::Settings& settings, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      settings_(settings),
      bus_(std::move(bus)) {
    // The platform's own palette, before ours replaces it.
    platform_ = appearanceOfPalette(QGuiApplication::palette());
    connect(&settings_, &core::Settings::changed, this, [this](const QString& key) {
        if (key == core::setting::themePreference.key) apply();
    });
    if (!bus_.isConnected()) return;
    bus_.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                 QString::fromLatin1(kPortalSettings), QStringLiteral("SettingChanged"), this,
                 SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    QDBusConnectionInterface* busInterface = bus_.interface();
    if (!busInterface || !busInterface->isServiceRegistered(QString::fromLatin1(kPortalService))) return;
    QDBusMessage read =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kPortalSettings), QStringLiteral("Read"));
    read << QString::fromLatin1(kAppearanceGroup) << QString::fromLatin1(kColorSchemeKey);
    const QDBusMessage answer = bus_.call(read, QDBus::Block, kPortalReadTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        desktopScheme_ = schemeFromPortal(portalUint(answer.arguments().constFirst()));
}

Appearance::~Appearance() = default;

std::optional<core::theme::Appearance> Appearance::schemeFromPortal(uint value) {
    if (value == 1) return core::theme::Appearance::dark;
    if (value == 2) return core::theme::Appearance::light;
    return std::nullopt;
}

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
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, muted);
    return pal;
}

void Appearance::apply() {
    const core::ThemePreference preference = core::storedThemePreference(settings_);
    const core::theme::Appearance next = resolve(preference, desktopScheme_, platform_);
    if (applied_ && next == effective_) return;
    const bool first = !applied_;
    applied_ = true;
    effective_ = next;
    if (first) {
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    }
    QApplication::setPalette(paletteFor(next));
    if (!first) Q_EMIT changed(next);
}

void Appearance::setDesktopScheme(std::optional<core::theme::Appearance> scheme) {
    desktopScheme_ = scheme;
    if (applied_) apply();
}

void Appearance::onPortalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != QLatin1String(kAppearanceGroup) || key != QLatin1String(kColorSchemeKey)) return;
    setDesktopScheme(schemeFromPortal(portalUint(value.variant())));
}

}  // namespace ui::common

#include "moc_Appearance.cpp"  // meta-object code, compiled with this file
