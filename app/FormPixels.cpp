#include "FormPixels.h"

#include <algorithm>
#include <cstring>

#include "UColorTools.h"

namespace FormPixels {

using Graphics::EGraphicsError;
using Graphics::pf32bit;

namespace {

void RequireCovers(const TBitmap& Mask, const TBitmap& Picture) {
  if (Mask.Width() < Picture.Width() || Mask.Height() < Picture.Height())
    throw EGraphicsError("the mask is smaller than the picture");
}

}  // namespace

void PremultiplyByMask(TBitmap& Picture, TBitmap& Mask) {
  Picture.SetPixelFormat(pf32bit);
  RequireCovers(Mask, Picture);
  const int maskBpp = Graphics::BytesPerPixel(Mask.PixelFormat());
  for (int y = 0; y < Picture.Height(); ++y) {
    std::uint8_t* pixel = Picture.Scanline(y);
    const std::uint8_t* mask = Mask.Scanline(y);
    for (int x = 0; x < Picture.Width(); ++x, pixel += 4, mask += maskBpp) {
      const unsigned a = mask[0];
      for (int k = 0; k < 3; ++k) pixel[k] = static_cast<std::uint8_t>((pixel[k] * a + 127) / 255);
      pixel[3] = static_cast<std::uint8_t>(a);
    }
  }
}

void FillNonOpaqueWithKey(TBitmap& Picture, TBitmap& Mask, TColor Key) {
  RequireCovers(Mask, Picture);
  UColorTools::TColorParts key;
  UColorTools::SplitColor(Key, key);
  const int bpp = Graphics::BytesPerPixel(Picture.PixelFormat());
  const int maskBpp = Graphics::BytesPerPixel(Mask.PixelFormat());
  for (int y = 0; y < Picture.Height(); ++y) {
    std::uint8_t* pixel = Picture.Scanline(y);
    const std::uint8_t* mask = Mask.Scanline(y);
    for (int x = 0; x < Picture.Width(); ++x, pixel += bpp, mask += maskBpp) {
      if (mask[0] < 255) {
        pixel[0] = static_cast<std::uint8_t>(key.Blue);
        pixel[1] = static_cast<std::uint8_t>(key.Green);
        pixel[2] = static_cast<std::uint8_t>(key.Red);
      }
    }
  }
}

void OverlayLook(TBitmap& Target, const TBitmap& Look, TColor Key) {
  Target.SetPixelFormat(pf32bit);
  if (Look.Width() < Target.Width() || Look.Height() < Target.Height())
    throw EGraphicsError("the form's look is smaller than the drag image");
  const int lookBpp = Graphics::BytesPerPixel(Look.PixelFormat());
  for (int y = 0; y < Target.Height(); ++y) {
    std::uint8_t* pixel = Target.Scanline(y);
    const std::uint8_t* look = Look.Scanline(y);
    for (int x = 0; x < Target.Width(); ++x, pixel += 4, look += lookBpp) {
      if (!Graphics::PixelIsColor(look, Key)) {
        std::memcpy(pixel, look, 3);
        pixel[3] = 255;
      }
    }
  }
}

void TCleanDesktop::Repair(TBitmap& Capture, const TRect& Covered) {
  if (clean_.PixelFormat() != Capture.PixelFormat() || clean_.Empty()) {
    // A first capture: there is no earlier look of the covered pixels, so
    // the capture stands as it is.
    clean_.Assign(Capture);
    return;
  }
  if (clean_.Width() != Capture.Width() || clean_.Height() != Capture.Height()) {
    // The screen changed size: the earlier look stays good where both
    // screens have it; elsewhere the capture is all there is.
    TBitmap earlier;
    earlier.Assign(clean_);
    clean_.Assign(Capture);
    const int bpp = Graphics::BytesPerPixel(Capture.PixelFormat());
    const int width = std::min(earlier.Width(), clean_.Width());
    for (int y = 0; y < std::min(earlier.Height(), clean_.Height()); ++y)
      std::memcpy(clean_.Scanline(y), earlier.Scanline(y), static_cast<std::size_t>(width) * bpp);
  }
  const int bpp = Graphics::BytesPerPixel(Capture.PixelFormat());
  const int rowPixels = Capture.Width();
  const int left = std::clamp(Covered.Left, 0, rowPixels);
  const int right = std::clamp(Covered.Left + std::max(Covered.Width, 0), left, rowPixels);
  const int top = std::clamp(Covered.Top, 0, Capture.Height());
  const int bottom = std::clamp(Covered.Top + std::max(Covered.Height, 0), top, Capture.Height());
  for (int y = 0; y < Capture.Height(); ++y) {
    std::uint8_t* fresh = Capture.Scanline(y);
    std::uint8_t* clean = clean_.Scanline(y);
    if (y < top || y >= bottom || left == right) {
      std::memcpy(clean, fresh, static_cast<std::size_t>(rowPixels) * bpp);
      continue;
    }
    std::memcpy(clean, fresh, static_cast<std::size_t>(left) * bpp);
    std::memcpy(fresh + left * bpp, clean + left * bpp, static_cast<std::size_t>(right - left) * bpp);
    std::memcpy(clean + right * bpp, fresh + right * bpp, static_cast<std::size_t>(rowPixels - right) * bpp);
  }
}

}  // namespace FormPixels
