#include "FormPixels.h"

#include <algorithm>
#include <cstring>

namespace FormPixels {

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
