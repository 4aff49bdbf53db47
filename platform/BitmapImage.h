// BitmapImage.h - TBitmap pixels as Qt images, for drawing.
#pragma once

#include <QImage>
#include <cstdint>

#include "platform/Classes.h"
#include "toolkit/Graphics.h"

namespace Platform {

// The bitmap as an opaque image (Format_RGB32, alpha 0xFF): a pf32bit
// bitmap's fourth byte plays no part in how it is drawn.
QImage OpaqueImage(const Graphics::TBitmap& Bitmap);
// The other way: Image's colours into Bitmap (pf32bit, Image's size, alpha
// 255 in every pixel).
void OpaqueBitmap(const QImage& Image, Graphics::TBitmap& Bitmap);

// A pf32bit bitmap with straight (not premultiplied) alpha as Format_ARGB32.
QImage StraightAlphaImage(const Graphics::TBitmap& Bitmap);

// Width x Height pixels from the bitmap's top-left corner, as premultiplied
// ARGB, each of the four bytes scaled by ConstantAlpha exactly:
// byte' = (byte * ConstantAlpha + 127) / 255. The bitmap must have 4 bytes a
// pixel and already be premultiplied; pixels beyond its edges are fully
// transparent. Throws EInvalidOperation for a 24-bit bitmap.
QImage PremultipliedImage(const Graphics::TBitmap& Bitmap, int Width, int Height, std::uint8_t ConstantAlpha);

}  // namespace Platform
