// UColorTools.h - the four bytes of a colour value.
#pragma once

#include "toolkit/Graphics.h"

namespace UColorTools {

// The bytes of a 32-bit colour value, high byte first. Each is 0..255.
struct TColorParts {
  int HighByte;  // bits 24..31
  int Blue;      // bits 16..23
  int Green;     // bits 8..15
  int Red;       // bits 0..7
};

// Splits Value into its four bytes. Cannot fail.
void SplitColor(Graphics::TColor Value, TColorParts& Parts);

}  // namespace UColorTools
