/*
 * Builds the light and dark palettes from fixed 0xRRGGBB values, given in the order of Palette's
 * fields from background to errorFill; both leave highContrast false.
 */
#include "app/palette.h"

namespace {

// Splits 0xRRGGBB into its three bytes for RGB, which stores red lowest; 0x112233 becomes
// RGB(0x11, 0x22, 0x33).
constexpr COLORREF hex(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

Palette lightPalette() {
    return Palette{hex(0xF3F3F3), hex(0xFFFFFF), hex(0x1B1B1B), hex(0x5F5F5F), hex(0x737373), hex(0xE5E5E5),
                   hex(0xEAEAEA), hex(0xE1E1E1), hex(0x005FB8), hex(0xFFFFFF), hex(0x005FB8), hex(0x0F7B0F),
                   hex(0x9D5D00), hex(0xC42B1C), hex(0x005FB8), hex(0x787878), hex(0x8C5300), hex(0xFFF4CE),
                   hex(0xFDE7E9), false};
}

Palette darkPalette() {
    return Palette{hex(0x202020), hex(0x2B2B2B), hex(0xFFFFFF), hex(0xC5C5C5), hex(0x9A9A9A), hex(0x383838),
                   hex(0x363636), hex(0x3E3E3E), hex(0x60CDFF), hex(0x003A5C), hex(0x60CDFF), hex(0x6CCB5F),
                   hex(0xFCE100), hex(0xFF99A4), hex(0x60CDFF), hex(0x9A9A9A), hex(0xFCE100), hex(0x433519),
                   hex(0x442726), false};
}
