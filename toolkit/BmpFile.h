// BmpFile.h - reading and writing uncompressed 24- and 32-bit BMP files.
//
// Reading accepts a BITMAPINFOHEADER or a larger (V4, V5) information
// header, 24 or 32 bits per pixel, compression BI_RGB, bottom-up (positive
// height) or top-down (negative height) rows. A 24-bit file gives a pf24bit
// bitmap, a 32-bit file a pf32bit bitmap whose fourth bytes are exactly the
// stored ones. Anything else (another depth, compression, a colour table
// that overlaps the pixels, a truncated pixel array, sizes that overflow)
// throws EBmpError whose message names what is wrong. The reader never reads
// outside the given buffer, and it allocates only after checking that the
// buffer holds every pixel row, so a file never costs more memory than
// about its own size.
//
// Writing produces a bottom-up BI_RGB file with a 40-byte header: 24-bit for
// a pf24bit bitmap, 32-bit (fourth byte kept) otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Graphics.h"

namespace Graphics {

class EBmpError : public EGraphicsError {
 public:
  using EGraphicsError::EGraphicsError;
};

// Replaces Bitmap's size, format and pixels with the file's. On error the
// bitmap is left as it was.
void LoadBmp(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size);
void LoadBmpFile(TBitmap& Bitmap, const std::string& Path);

std::vector<std::uint8_t> EncodeBmp(const TBitmap& Bitmap);

// Writes through a temporary file in the same folder that is renamed over
// Path at the end, so a failed write never leaves a partial file behind.
void SaveBmpFile(const TBitmap& Bitmap, const std::string& Path);

}  // namespace Graphics
