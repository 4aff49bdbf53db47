// CleanDesktop.h - the display as it looks without one window over it.
//
// A window that imitates translucency blends its picture over a capture of
// the display under it; but a capture made while the window shows holds the
// window itself there, and blending over that would lay the picture over its
// own earlier look again at every refresh. TCleanDesktop keeps, for one area
// of the display, each pixel's look from the last capture in which the
// window did not cover it, and puts that look back into later captures.
//
// Coordinates are the display's; an area is a Graphics::TRect. The copy
// holds one area: it starts as the first capture's and stays as long as
// later captures lie inside it; a capture elsewhere takes its place (what
// the copy knew of the window's place goes over). So window-sized captures
// keep the copy window-sized, and once a whole-display capture has been
// recorded (made straight into the copy's own pixels, so that no second
// display-sized buffer is needed) the copy stays display-sized. Exact:
// pixels are copied, never mixed. No state beyond the object; not
// thread-safe.
#pragma once

#include "toolkit/Graphics.h"

namespace UBmpTools {

using Graphics::TBitmap;
using Graphics::TRect;

class TCleanDesktop {
 public:
  // Capture (pf24bit or pf32bit) holds the display's Area, pixel (0, 0) at
  // Area's top-left corner; Covered is where the window lay at the capture
  // (empty when it did not show). Pixels of Capture inside Covered that the
  // copy knows are replaced by their clean look; every other pixel is taken
  // as clean (inside Covered nothing better is known), and the copy learns
  // Capture's pixels. Throws EGraphicsError when Capture is not Area's size.
  void Record(TBitmap& Capture, const TRect& Area, const TRect& Covered);
  // Record for a capture made straight into the copy's own pixels: Capture
  // must make its argument hold the display's Area (any size or format
  // before). The copy's look of Covered is kept aside meanwhile and put
  // back; afterwards the copy holds Area.
  template <typename TCapture>
  void RecordInPlace(const TRect& Area, const TRect& Covered, TCapture&& Capture) {
    TBitmap known;
    const TRect at = SaveKnown(Area, Covered, known);
    Capture(clean_);
    area_ = Area;
    Restore(at, known);
  }

  // The clean look of Area(); empty before the first capture.
  const TBitmap& Pixels() const { return clean_; }
  // For what is known of the display without a capture (its wallpaper).
  TBitmap& Pixels() { return clean_; }
  const TRect& Area() const { return area_; }

 private:
  void PutBack(TBitmap& Capture, const TRect& Area, const TRect& Covered) const;
  TRect SaveKnown(const TRect& Area, const TRect& Covered, TBitmap& Known) const;
  void Restore(const TRect& At, const TBitmap& Known);

  TBitmap clean_;
  TRect area_;
};

}  // namespace UBmpTools
