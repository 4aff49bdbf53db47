// KeyColor.h - the key colour of the program's picture as the tests spell
// it: red 16, green 0, blue 16. The form leaves pixels of this colour
// undrawn (its shape and the mask builder leave them out).
#pragma once

#include <cstdint>

namespace TestColors {

// As a TColor: red in the low byte.
inline constexpr std::uint32_t kKeyColor = 0x100010;
inline constexpr std::uint8_t kKeyRed = kKeyColor & 0xFF, kKeyGreen = (kKeyColor >> 8) & 0xFF,
                              kKeyBlue = (kKeyColor >> 16) & 0xFF;
// As Qt's QRgb (0xAARRGGBB), opaque.
inline constexpr std::uint32_t kKeyRgb = 0xFF000000u | kKeyRed << 16 | kKeyGreen << 8 | kKeyBlue;

}  // namespace TestColors
