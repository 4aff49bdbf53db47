// ExpectedPicture.h - what the layered presentation must show, computed
// straight from the artwork with the toolkit (resample, alpha mask) and
// plain arithmetic, independently of the form unit's own pixel code.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "KeyColor.h"
#include "toolkit/Graphics.h"

namespace LayeredExpectation {

inline constexpr Graphics::TColor KeyColor = TestColors::kKeyColor;
// The key colour as it lies in a pixel: blue, green, red.
inline constexpr std::array<std::uint8_t, 3> KeyBgr{TestColors::kKeyBlue, TestColors::kKeyGreen, TestColors::kKeyRed};

// One channel as red, green and blue reach the screen.
struct TRgb {
  std::uint8_t R = 0, G = 0, B = 0;
};

// The artwork at the form's client size with its alpha.
class TExpectedPicture {
 public:
  // Loads Path, resamples it to Width x Height with the automatic filter and
  // builds its alpha mask with the key colour, as the form's creation does.
  TExpectedPicture(const std::string& Path, int Width, int Height);

  int Width() const { return resampled_.Width(); }
  int Height() const { return resampled_.Height(); }

  std::uint8_t Alpha(int X, int Y) const { return mask_.Scanline(Y)[3 * X]; }
  // Resampled blue, green, red (the key colour where alpha is 0).
  std::array<std::uint8_t, 3> Bgr(int X, int Y) const;
  // Blue, green, red, alpha with colours premultiplied: (c * a + 127) / 255.
  std::array<std::uint8_t, 4> Premultiplied(int X, int Y) const;
  // The 24-bit pixel of the main form's picture: the colour where fully
  // opaque, the key colour elsewhere.
  std::array<std::uint8_t, 3> KeyFilled(int X, int Y) const;

  // What a compositor shows at (X, Y) over Under when the layer carries the
  // premultiplied picture at ConstantAlpha: p*c/255 + g*(255 - a*c/255)/255,
  // unrounded (callers allow for the compositor's rounding).
  std::array<double, 3> Composited(int X, int Y, TRgb Under, int ConstantAlpha = 255) const;

  const Graphics::TBitmap& Resampled() const { return resampled_; }
  const Graphics::TBitmap& Mask() const { return mask_; }

 private:
  Graphics::TBitmap resampled_;  // pf32bit, alpha-0 pixels in the key colour
  Graphics::TBitmap mask_;       // pf24bit grey
};

}  // namespace LayeredExpectation
