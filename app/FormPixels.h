// FormPixels.h - the pixel work of the main form that needs no window:
// premultiplying the layer picture, keying its non-opaque pixels, laying
// the form's look over the drag image.
#pragma once

#include "Graphics.h"

namespace FormPixels {

using Graphics::TBitmap;
using Graphics::TColor;

// Picture becomes pf32bit with every colour byte c replaced by
// (c * a + 127) / 255 and its alpha byte set to a, where a is byte 0 of
// the same pixel of Mask (a grey mask at least Picture's size).
void PremultiplyByMask(TBitmap& Picture, TBitmap& Mask);

// Every pixel of Picture whose mask byte is below 255 takes the key colour;
// fully opaque pixels keep theirs.
void FillNonOpaqueWithKey(TBitmap& Picture, TBitmap& Mask, TColor Key);

// Where a pixel of Look (the form as drawn, pf24bit or pf32bit, at least
// Target's size) differs from Key in any of blue, green and red, Target's
// pixel takes Look's colour with alpha 255; elsewhere Target is unchanged.
// Target becomes pf32bit.
void OverlayLook(TBitmap& Target, const TBitmap& Look, TColor Key);

}  // namespace FormPixels
