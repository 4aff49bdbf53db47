/*
 * Splits a packed colour value into its four bytes, each 0..255.
 */
#include "toolkit/UColorTools.h"

namespace UColorTools {

// For example, 0x00FF8040 gives HighByte 0, Blue 255, Green 128 and Red 64.
void SplitColor(Graphics::TColor Value, TColorParts& Parts) {
  Parts.HighByte = static_cast<int>((Value >> 24) & 0xFF);
  Parts.Blue = static_cast<int>((Value >> 16) & 0xFF);
  Parts.Green = static_cast<int>((Value >> 8) & 0xFF);
  Parts.Red = static_cast<int>(Value & 0xFF);
}

}  // namespace UColorTools
