// BmpFile.h - reading and writing uncompressed 24- and 32-bit BMP files.
//
// Reading accepts a BITMAPINFOHEADER or a larger (V2 to V5) information
// header, 24 or 32 bits per pixel, compression BI_RGB (or BI_BITFIELDS with
// the masks BI_RGB implies), bottom-up (positive height) or top-down
// (negative height) rows. A 24-bit file gives a pf24bit bitmap, a 32-bit
// file a pf32bit bitmap whose fourth bytes are exactly the stored ones.
// Anything else (another depth, compression or channel layout, a colour
// table that overlaps the pixels, a truncated pixel array, sizes that
// overflow) throws EBmpError whose message names what is wrong.
//
// The headers are checked before anything else is read or allocated: the
// reader never reads outside the given buffer, a file is read only as far as
// its headers promise, and the bitmap is allocated only once the file is
// known to hold every pixel row (a regular file; a pipe can only be read to
// its end), so a file never costs more memory than about its own size.
//
// Writing produces a bottom-up BI_RGB file with a 40-byte header: 24-bit for
// a pf24bit bitmap, 32-bit (fourth byte kept) otherwise. A BMP file records
// its size in 32 bits, so no file can be larger than kMaxBmpFileSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Graphics.h"

namespace Graphics {

class EBmpError : public EGraphicsError {
 public:
  using EGraphicsError::EGraphicsError;
};

// A valid file whose picture has more pixels than TBmpReadOptions allows.
class EBmpLimitError : public EBmpError {
 public:
  using EBmpError::EBmpError;
};

// What a file's headers say of its picture.
struct TBmpInfo {
  int Width = 0;
  int Height = 0;
  TPixelFormat Format = pf24bit;  // as stored
  // False for a 24-bit file and for a 32-bit one whose masks leave the
  // fourth byte unused (BI_BITFIELDS without an alpha mask, or with an alpha
  // mask of 0); the fourth bytes are loaded all the same.
  bool HasAlpha = false;
};

struct TBmpReadOptions {
  // A picture of more pixels is refused from its headers.
  std::uint64_t MaxPixels = std::numeric_limits<std::uint64_t>::max();
  // When given, the bitmap comes in this format (pf24bit or pf32bit),
  // converted row by row as SetPixelFormat would convert it, without a
  // second image in memory.
  std::optional<TPixelFormat> Format;
};

// Replaces Bitmap's size, format and pixels with the file's, notifying once.
// On error the bitmap is left as it was.
TBmpInfo LoadBmp(TBitmap& Bitmap, const std::uint8_t* Data, std::size_t Size, const TBmpReadOptions& Options = {});
// Errors name the file: a file that cannot be opened or read gives the
// system's reason, an invalid one the fault.
TBmpInfo LoadBmpFile(TBitmap& Bitmap, const std::string& Path, const TBmpReadOptions& Options = {});

constexpr std::uint64_t kMaxBmpFileSize = 0xFFFFFFFFu;

// Size of the file EncodeBmp writes for a picture of this size and format
// (pf24bit, or 4 bytes a pixel for the others); negative sizes count as 0.
std::uint64_t BmpFileSize(std::int64_t Width, std::int64_t Height, TPixelFormat Format);

// Hands the file's bytes to Write in order (headers, then each stored row
// with its padding), without a copy of the picture. Throws EBmpError before
// writing anything when the file would be larger than kMaxBmpFileSize.
using TBmpByteSink = std::function<void(const std::uint8_t* Data, std::size_t Size)>;
void WriteBmp(const TBitmap& Bitmap, const TBmpByteSink& Write);

std::vector<std::uint8_t> EncodeBmp(const TBitmap& Bitmap);

// Writes through a temporary file in the same folder that is renamed over
// Path at the end, so a failed write never leaves a partial file behind
// and never changes a file that was there. Errors name Path and the reason.
void SaveBmpFile(const TBitmap& Bitmap, const std::string& Path);

}  // namespace Graphics
