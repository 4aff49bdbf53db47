// PixelOps.h - the pixel work of a layered picture that needs no window:
// premultiplying it by its mask, keying its pixels that are not opaque, and
// laying a form's look over it.
//
// PremultiplyByMask(Picture, Mask)
//   Picture becomes pf32bit; then for every pixel, with a = byte 0 of the
//   same pixel of Mask (any format), each of blue, green and red becomes
//   ScaleByAlpha(c, a) = (c * a + 127) div 255 and the fourth byte becomes
//   a. AVX2: eight pixels a step on 16-bit lanes, x div 255 taken as
//   (x * 0x8081) >> 23, which is exact for every 16-bit x; plain: one byte
//   at a time. Both give the same bytes.
//
// FillNonOpaqueWithKey(Picture, Mask, Key)
//   Every pixel whose mask byte 0 is below 255 gets the key's blue, green
//   and red; its fourth byte (pf32bit) and every other pixel stay. Picture
//   keeps its format. Plain loop only.
//
// OverlayLook(Target, Look, Key)
//   Target becomes pf32bit; then wherever the same pixel of Look (any
//   format) differs from Key in blue, green or red, Target's pixel takes
//   Look's blue, green and red and a fourth byte of 255; elsewhere Target
//   stays. Plain loop only.
//
// Mask and Look must be at least Picture's or Target's size (larger ones are
// read from their top-left corner); otherwise EGraphicsError is thrown
// before any bitmap changes. Which build runs is PixelLoops'
// PixelLoopPath(). No state between calls.
#pragma once

#include "toolkit/Graphics.h"

namespace PixelOps {

using Graphics::TBitmap;
using Graphics::TColor;

void PremultiplyByMask(TBitmap& Picture, const TBitmap& Mask);
void FillNonOpaqueWithKey(TBitmap& Picture, const TBitmap& Mask, TColor Key);
void OverlayLook(TBitmap& Target, const TBitmap& Look, TColor Key);

}  // namespace PixelOps
