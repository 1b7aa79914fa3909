#pragma once
// The colours the Markdown editor paints with. Each is a pair for the light
// and the dark appearance, resolved when painting, so a theme follows the
// appearance by itself.
#include "core/Theme.h"

#include <QColor>

namespace markdown {

struct ThemeColor {
    QColor light;
    QColor dark;

    ThemeColor() = default;
    ThemeColor(QColor lightColor, QColor darkColor) : light(lightColor), dark(darkColor) {}
    // One colour for both appearances.
    explicit ThemeColor(QColor both) : light(both), dark(both) {}
    // A palette token, optionally at an opacity.
    static ThemeColor from(const core::theme::DynamicColor& token, double opacity = 1.0);

    QColor resolve(core::theme::Appearance appearance) const {
        return appearance == core::theme::Appearance::dark ? dark : light;
    }
    QColor resolve() const { return resolve(core::theme::currentAppearance()); }

    friend bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

struct MarkdownEditorTheme {
    ThemeColor bodyText;
    ThemeColor mutedText;                  // markers that stay visible
    ThemeColor disabledText;               // text shown as disabled
    ThemeColor headingMarker;              // the "#" markers
    ThemeColor link;                       // link text
    ThemeColor incompleteLink;             // a link not yet complete
    ThemeColor findMatchHighlight;         // background of every find match
    ThemeColor findCurrentMatchHighlight;  // background of the current match
    ThemeColor latexLightModeText;         // formula text in the light appearance
    ThemeColor latexDarkModeText;          // formula text in the dark appearance
    ThemeColor strikethroughColor;         // the line through struck-out text
    ThemeColor highlightColor;             // background of highlighted text

    // The program's palette; built once.
    static const MarkdownEditorTheme& defaultTheme();

    friend bool operator==(const MarkdownEditorTheme&, const MarkdownEditorTheme&) = default;
};

}  // namespace markdown
