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

}  // namespace FormPixels
