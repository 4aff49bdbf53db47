#include "toolkit/CleanDesktop.h"

#include <algorithm>
#include <cstring>

namespace UBmpTools {

using Graphics::EGraphicsError;

namespace {

TRect Intersection(const TRect& A, const TRect& B) {
  const long long left = std::max(A.Left, B.Left);
  const long long top = std::max(A.Top, B.Top);
  const long long right = std::min(static_cast<long long>(A.Left) + A.Width, static_cast<long long>(B.Left) + B.Width);
  const long long bottom = std::min(static_cast<long long>(A.Top) + A.Height, static_cast<long long>(B.Top) + B.Height);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

bool Contains(const TRect& Outer, const TRect& Inner) {
  return Inner.Left >= Outer.Left && Inner.Top >= Outer.Top &&
         static_cast<long long>(Inner.Left) + Inner.Width <= static_cast<long long>(Outer.Left) + Outer.Width &&
         static_cast<long long>(Inner.Top) + Inner.Height <= static_cast<long long>(Outer.Top) + Outer.Height;
}

}  // namespace

void TCleanDesktop::PutBack(TBitmap& Capture, const TRect& Area, const TRect& Covered) const {
  if (Capture.Width() != Area.Width || Capture.Height() != Area.Height)
    throw EGraphicsError("the capture is not the size of its area");
  if (clean_.Empty() || clean_.PixelFormat() != Capture.PixelFormat()) return;
  const TRect known = Intersection(Intersection(Covered, Area), area_);
  const std::size_t bpp = Graphics::BytesPerPixel(Capture.PixelFormat());
  for (int y = known.Top; y < known.Top + known.Height; ++y)
    std::memcpy(Capture.Scanline(y - Area.Top) + (known.Left - Area.Left) * bpp,
                clean_.Scanline(y - area_.Top) + (known.Left - area_.Left) * bpp, known.Width * bpp);
}

void TCleanDesktop::Record(TBitmap& Capture, const TRect& Area, const TRect& Covered) {
  PutBack(Capture, Area, Covered);
  const std::size_t bpp = Graphics::BytesPerPixel(Capture.PixelFormat());
  if (!clean_.Empty() && clean_.PixelFormat() == Capture.PixelFormat() && Contains(area_, Area)) {
    for (int y = 0; y < Area.Height; ++y)
      std::memcpy(clean_.Scanline(Area.Top - area_.Top + y) + (Area.Left - area_.Left) * bpp, Capture.Scanline(y),
                  Area.Width * bpp);
    return;
  }
  clean_.Assign(Capture);
  area_ = Area;
}

TRect TCleanDesktop::SaveKnown(const TRect& Area, const TRect& Covered, TBitmap& Known) const {
  if (clean_.Empty()) return {};
  const TRect at = Intersection(Intersection(Covered, Area), area_);
  const std::size_t bpp = Graphics::BytesPerPixel(clean_.PixelFormat());
  Known.SetPixelFormat(clean_.PixelFormat());
  Known.SetSize(at.Width, at.Height);
  for (int y = 0; y < at.Height; ++y)
    std::memcpy(Known.Scanline(y), clean_.Scanline(at.Top - area_.Top + y) + (at.Left - area_.Left) * bpp,
                at.Width * bpp);
  return at;
}

void TCleanDesktop::Restore(const TRect& At, const TBitmap& Known) {
  if (clean_.Width() != area_.Width || clean_.Height() != area_.Height) {
    clean_.SetSize(0, 0);
    area_ = {};
    throw EGraphicsError("the capture is not the size of its area");
  }
  if (At.Width == 0 || At.Height == 0) return;
  clean_.SetPixelFormat(Known.PixelFormat());
  const std::size_t bpp = Graphics::BytesPerPixel(Known.PixelFormat());
  for (int y = 0; y < At.Height; ++y)
    std::memcpy(clean_.Scanline(At.Top - area_.Top + y) + (At.Left - area_.Left) * bpp, Known.Scanline(y),
                At.Width * bpp);
}

}  // namespace UBmpTools
