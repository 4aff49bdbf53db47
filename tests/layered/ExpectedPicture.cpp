/*
 * Loads the artwork once, resamples it and masks it, then derives per-pixel expectations from
 * those two bitmaps. Premultiplied builds on Bgr and Alpha, and Composited builds on
 * Premultiplied.
 */
#include "ExpectedPicture.h"

#include "toolkit/BmpFile.h"
#include "toolkit/UBmpTools.h"

namespace LayeredExpectation {

TExpectedPicture::TExpectedPicture(const std::string& Path, int Width, int Height) {
  Graphics::TBitmap Source;
  Graphics::LoadBmpFile(Source, Path);
  resampled_.SetPixelFormat(Graphics::pf32bit);
  resampled_.SetSize(Width, Height);
  UBmpTools::ResampleBitmap(Source, resampled_, &mask_, UBmpTools::rfAuto);
  // Runs last because it writes the key colour into resampled_ wherever alpha is 0, which Bgr then
  // returns.
  UBmpTools::BuildAlphaMask(resampled_, mask_, KeyColor);
}

std::array<std::uint8_t, 3> TExpectedPicture::Bgr(int X, int Y) const {
  const std::uint8_t* P = resampled_.Scanline(Y) + 4 * X;
  return {P[0], P[1], P[2]};
}

std::array<std::uint8_t, 4> TExpectedPicture::Premultiplied(int X, int Y) const {
  const int A = Alpha(X, Y);
  const auto C = Bgr(X, Y);
  // Adding 127 rounds to nearest: 201 at alpha 128 gives 25855 / 255 = 101.
  const auto Scale = [A](int Value) { return static_cast<std::uint8_t>((Value * A + 127) / 255); };
  return {Scale(C[0]), Scale(C[1]), Scale(C[2]), static_cast<std::uint8_t>(A)};
}

std::array<std::uint8_t, 3> TExpectedPicture::KeyFilled(int X, int Y) const {
  // Even alpha 254 yields the key colour.
  return Alpha(X, Y) == 255 ? Bgr(X, Y) : KeyBgr;
}

std::array<double, 3> TExpectedPicture::Composited(int X, int Y, TRgb Under, int ConstantAlpha) const {
  const auto P = Premultiplied(X, Y);
  const double Opacity = P[3] * ConstantAlpha / 255.0;
  const auto Over = [&](int Colour, int Background) {
    return Colour * ConstantAlpha / 255.0 + Background * (255.0 - Opacity) / 255.0;
  };
  // Premultiplied is blue first, the result red first.
  return {Over(P[2], Under.R), Over(P[1], Under.G), Over(P[0], Under.B)};
}

}  // namespace LayeredExpectation
