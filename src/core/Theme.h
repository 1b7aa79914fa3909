#pragma once
// The colour palette every view takes its colours from: each token is a pair
// of fixed sRGB values, one for the light and one for the dark appearance.
#include <QColor>

#include <array>
#include <cstdint>

namespace core::theme {

enum class Appearance { light, dark };

struct DynamicColor {
    std::uint32_t light = 0;  // 0xRRGGBB
    std::uint32_t dark = 0;

    QColor resolve(Appearance appearance) const {
        const std::uint32_t v = appearance == Appearance::dark ? dark : light;
        return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
    }
    QColor resolve() const;  // against the application's current appearance
};

// The application's appearance: dark when its window colour is dark.
Appearance currentAppearance();

namespace palette {
inline constexpr DynamicColor background{0xD6D1C0, 0x1E1D1A};
inline constexpr DynamicColor surface{0xE6E2D6, 0x262521};
inline constexpr DynamicColor surfaceRaised{0xF2F0EB, 0x2F2E29};
inline constexpr DynamicColor surfaceHover{0xFCFBF8, 0x3A3833};
inline constexpr DynamicColor paperHover{0xE6E2D6, 0x3A3833};
inline constexpr DynamicColor floatingHover{0xDCD7CA, 0x423F39};
inline constexpr DynamicColor rowHighlight{0xC7C2B1, 0x35332D};
inline constexpr DynamicColor text{0x2A2B2D, 0xEDEAE0};
inline constexpr DynamicColor mutedText{0x56544C, 0xA8A395};
inline constexpr DynamicColor accent{0x1F4FA8, 0x7FA6F0};
inline constexpr DynamicColor accentLight{0x2E62C4, 0x9DBBF5};
inline constexpr DynamicColor border{0xBDB8AA, 0x3D3B34};
inline constexpr DynamicColor divider{0xC8C4B4, 0x33312B};
inline constexpr DynamicColor error{0xBD4A30, 0xBD4A30};
inline constexpr DynamicColor online{0x17662F, 0x6FCF8F};
inline constexpr DynamicColor bubbleYou{0xCFD6E4, 0x2B3142};
inline constexpr DynamicColor bubbleThem{0xE6E2D6, 0x2C2B26};
inline constexpr std::array<DynamicColor, 4> bubbleSpeakers{
    {{0xE6E2D6, 0x2C2B26}, {0xE3DFCC, 0x2E2B22}, {0xDDDCD2, 0x282C2A}, {0xE8E0CE, 0x322C24}}};
inline constexpr DynamicColor speakerLabel{0x56544C, 0xA8A395};
inline constexpr DynamicColor findMatch{0xEBD190, 0x6B551F};
inline constexpr DynamicColor findCurrent{0xE0A83E, 0x9A7420};
inline constexpr DynamicColor warning{0x8A4B00, 0xE0A063};
inline constexpr DynamicColor alert{0xB3261E, 0xF07167};
inline constexpr DynamicColor tooltip{0x1E1D1A, 0x423F39};
inline constexpr DynamicColor tooltipText{0xEDEAE0, 0xEDEAE0};
inline constexpr DynamicColor tooltipShortcut{0xA8A395, 0xB8B4A8};

namespace wave {
inline constexpr DynamicColor you = accent;
inline constexpr DynamicColor them{0x8A8578, 0xA8A395};
inline constexpr DynamicColor silentWarning{0xBD4A30, 0xBD4A30};
}  // namespace wave

// Far-end bubbles told apart by diarized speaker number.
inline constexpr const DynamicColor& bubbleForSpeaker(std::int64_t speakerId) {
    return bubbleSpeakers[std::size_t(speakerId % 4)];
}
}  // namespace palette

}  // namespace core::theme
