/*
 * Keeps a bitmap of a display rectangle without the parts that callers name as covered. Record
 * first has PutBack replace the covered pixels of a new capture with remembered ones, then stores
 * the result. SaveKnown copies the remembered pixels under a covered part out, and Restore writes
 * such a copy back at the rectangle SaveKnown returned. All rectangles are in display coordinates;
 * clean_ holds the pixels of area_, so the two must change together.
 */
#include "toolkit/CleanDesktop.h"

#include <algorithm>
#include <cstring>

namespace UBmpTools {

using Graphics::EGraphicsError;

namespace {

// Edges are summed in long long because Left + Width can exceed an int. {0, 0, 10, 10} and {6, 4,
// 10, 10} give {6, 4, 4, 6}; rectangles that merely touch give the empty one.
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

// Copies the display's rectangle Part from From, which holds the display's
// FromArea, into To, which holds ToArea; Part lies in both, the formats are
// alike.
void CopyPart(const TBitmap& From, const TRect& FromArea, TBitmap& To, const TRect& ToArea, const TRect& Part) {
  const std::size_t bpp = Graphics::BytesPerPixel(From.PixelFormat());
  for (int y = Part.Top; y < Part.Top + Part.Height; ++y)
    std::memcpy(To.Scanline(y - ToArea.Top) + (Part.Left - ToArea.Left) * bpp,
                From.Scanline(y - FromArea.Top) + (Part.Left - FromArea.Left) * bpp, Part.Width * bpp);
}

}  // namespace

void TCleanDesktop::PutBack(TBitmap& Capture, const TRect& Area, const TRect& Covered) const {
  if (Capture.Width() != Area.Width || Capture.Height() != Area.Height)
    throw EGraphicsError("the capture is not the size of its area");
  // CopyPart moves raw bytes, so differing formats leave the capture untouched.
  if (clean_.Empty() || clean_.PixelFormat() != Capture.PixelFormat()) return;
  CopyPart(clean_, area_, Capture, Area, Intersection(Intersection(Covered, Area), area_));
}

void TCleanDesktop::Record(TBitmap& Capture, const TRect& Area, const TRect& Covered) {
  // Must come before storing, or the covering pixels would enter the record. Covered pixels
  // outside area_ stay as captured.
  PutBack(Capture, Area, Covered);
  if (!clean_.Empty() && clean_.PixelFormat() == Capture.PixelFormat() && Contains(area_, Area)) {
    CopyPart(Capture, Area, clean_, area_, Area);
    return;
  }
  // The old record is dropped whole, even where it reached beyond Area.
  clean_.Assign(Capture);
  area_ = Area;
}

TRect TCleanDesktop::SaveKnown(const TRect& Area, const TRect& Covered, TBitmap& Known) const {
  if (clean_.Empty()) return {};
  const TRect at = Intersection(Intersection(Covered, Area), area_);
  Known.SetPixelFormat(clean_.PixelFormat());
  Known.SetSize(at.Width, at.Height);
  CopyPart(clean_, area_, Known, at, at);
  return at;
}

void TCleanDesktop::Restore(const TRect& At, const TBitmap& Known) {
  if (clean_.Width() != area_.Width || clean_.Height() != area_.Height) {
    clean_.SetSize(0, 0);
    area_ = {};
    throw EGraphicsError("the capture is not the size of its area");
  }
  // Returning here keeps an empty Known from changing the record's format.
  if (At.Width == 0 || At.Height == 0) return;
  clean_.SetPixelFormat(Known.PixelFormat());
  CopyPart(Known, At, clean_, area_, At);
}

}  // namespace UBmpTools
