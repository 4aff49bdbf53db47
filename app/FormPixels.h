// FormPixels.h - the main form's snapshot of the display as it is without
// the form (its other pixel work is the toolkit's PixelOps).
#pragma once

#include "Graphics.h"

namespace FormPixels {

using Graphics::TBitmap;
using Graphics::TRect;

// A capture of the display shows the form itself wherever the form is. The
// form can only look translucent if it blends over what lies under it, so
// this keeps, for every display pixel, its look from the last capture in
// which the form did not cover it.
class TCleanDesktop {
 public:
  // Call after every capture. Covered is where the form was on screen at
  // the capture (empty when it was hidden). Pixels outside it are recorded
  // as clean; pixels inside it are replaced in Capture by their clean look.
  // A capture of another size starts afresh (the screen was resized).
  void Repair(TBitmap& Capture, const TRect& Covered);

  const TBitmap& Clean() const { return clean_; }
  // For what is known of the display without a capture (its wallpaper).
  TBitmap& Clean() { return clean_; }

 private:
  TBitmap clean_;
};

}  // namespace FormPixels
