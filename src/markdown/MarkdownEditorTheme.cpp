/*
 * Builds light and dark colour pairs from palette tokens and assembles the default theme from
 * them. Both variants are kept, so the theme built on the first call still serves after the
 * appearance changes.
 */
#include "markdown/MarkdownEditorTheme.h"

namespace markdown {

ThemeColor ThemeColor::from(const core::theme::DynamicColor& token, double opacity) {
    QColor light = token.resolve(core::theme::Appearance::light);
    QColor dark = token.resolve(core::theme::Appearance::dark);
    // Replaces whatever alpha the token's colour had rather than multiplying it; the highlight's
    // 0.4 is therefore its final opacity.
    light.setAlphaF(float(opacity));
    dark.setAlphaF(float(opacity));
    return {light, dark};
}

const MarkdownEditorTheme& MarkdownEditorTheme::defaultTheme() {
    namespace palette = core::theme::palette;
    // Designated initialisers must keep the order in which the header declares the fields.
    static const MarkdownEditorTheme theme{
        .bodyText = ThemeColor::from(palette::text),
        .mutedText = ThemeColor::from(palette::mutedText),
        .disabledText = ThemeColor::from(palette::mutedText, 0.5),
        .headingMarker = ThemeColor::from({0x8A8A8A, 0x9A9A9A}),
        .link = ThemeColor::from(palette::accent),
        .incompleteLink = ThemeColor::from({0x007AFF, 0x0A84FF}),
        .findMatchHighlight = ThemeColor::from({0xFFCC00, 0xFFD60A}),
        .findCurrentMatchHighlight = ThemeColor::from({0xFFCC00, 0xFFD60A}),
        .latexLightModeText = ThemeColor(QColor(Qt::black)),
        .latexDarkModeText = ThemeColor(QColor(Qt::white)),
        .strikethroughColor = ThemeColor::from(palette::text),
        .highlightColor = ThemeColor::from({0xFF9500, 0xFF9F0A}, 0.4),
    };
    return theme;
}

}  // namespace markdown
