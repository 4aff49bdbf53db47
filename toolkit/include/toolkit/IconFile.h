// IconFile.h - reading the picture of a Windows icon (.ico) file.
//
// An icon file holds one or more pictures of one icon at several sizes. This
// reads the largest (most pixels, then most bits a pixel) when it is stored
// the classic way: a BITMAPINFOHEADER, BI_RGB, 1, 4, 8, 24 or 32 bits a
// pixel (a colour table below 16 bits), bottom-up rows, followed by the
// 1-bit AND mask. The result is pf32bit, not premultiplied: a pixel whose
// mask bit is set has alpha 0, the others alpha 255; a 32-bit picture whose
// fourth bytes are not all 0 takes its alpha from them instead, as Windows
// does. A picture stored as PNG, or anything malformed or truncated, throws
// EIconError naming what is wrong; nothing is read outside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolkit/Graphics.h"

namespace Graphics {

class EIconError : public EGraphicsError {
 public:
  using EGraphicsError::EGraphicsError;
};

// Replaces bitmap's size, format and pixels with the icon's largest picture.
// On error the bitmap is left as it was.
void LoadIcon(TBitmap& bitmap, const std::uint8_t* data, std::size_t size);

}  // namespace Graphics
