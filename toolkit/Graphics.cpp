#include "toolkit/Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "toolkit/PixelLoops.h"

namespace Graphics {

std::int64_t RowLength(std::int64_t Width, TPixelFormat Format) {
  if (Width < 0) return -1;
  const std::int64_t bits = Width * BytesPerPixel(Format) * 8;
  const std::int64_t bytes = (bits + 31) / 32 * 4;
  return bytes > std::numeric_limits<int>::max() ? -1 : bytes;
}

namespace {

// Byte count of a whole image, refusing what cannot be addressed.
std::size_t ImageBytes(int Width, int Height, TPixelFormat Format, int& RowBytes) {
  if (Width < 0 || Height < 0)
    throw EGraphicsError("invalid bitmap size " + std::to_string(Width) + " x " + std::to_string(Height) +
                         ": sizes cannot be negative");
  const std::int64_t row = RowLength(Width, Format);
  if (row < 0 || (Height > 0 && static_cast<std::uint64_t>(row) >
                                    static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
                                        static_cast<std::uint64_t>(Height)))
    throw EGraphicsError("bitmap size " + std::to_string(Width) + " x " + std::to_string(Height) + " is too large");
  RowBytes = static_cast<int>(row);
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(Height);
}

}  // namespace

void TBitmap::SetWidth(int Value) { SetSize(Value, height_); }
void TBitmap::SetHeight(int Value) { SetSize(width_, Value); }

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  if (NewWidth == width_ && NewHeight == height_) return;
  Reshape(NewWidth, NewHeight, format_);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == format_) return;
  Reshape(width_, height_, Value);
}

namespace {

// Count new pixels: white, fourth byte 0.
void FillWhite(std::uint8_t* Dst, int Count, int BytesPerPixel) {
  if (Count <= 0) return;  // Dst may be null then
  if (BytesPerPixel == 3) {
    std::memset(Dst, 0xFF, static_cast<std::size_t>(Count) * 3);
    return;
  }
  static constexpr std::uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0};
  for (int x = 0; x < Count; ++x) std::memcpy(Dst + 4 * x, kWhite, 4);
}

// Carries Count pixels from one format into another.
void CopyPixels(std::uint8_t* Dst, TPixelFormat DstFormat, const std::uint8_t* Src, TPixelFormat SrcFormat, int Count) {
  if (Count <= 0) return;  // the rows may have no bytes at all
  const int dstBpp = BytesPerPixel(DstFormat), srcBpp = BytesPerPixel(SrcFormat);
  if (DstFormat == SrcFormat)
    std::memmove(Dst, Src, static_cast<std::size_t>(Count) * dstBpp);
  else if (dstBpp == 3)
    PixelLoops::Pack32To24(Dst, Src, Count);
  else if (srcBpp == 3)
    PixelLoops::Expand24To32(Dst, Src, Count);
  else
    PixelLoops::Copy32ClearingFourth(Dst, Src, Count);
}

}  // namespace

// Makes an image of the given size and format and carries over blue, green
// and red (and the fourth byte between pixels of the same format) of every
// pixel inside both sizes; new pixels are white with a fourth byte of 0.
// Padding bytes are 0.
void TBitmap::Reshape(int NewWidth, int NewHeight, TPixelFormat NewFormat) {
  int newRowBytes = 0;
  const std::size_t total = ImageBytes(NewWidth, NewHeight, NewFormat, newRowBytes);
  const int newBpp = BytesPerPixel(NewFormat);
  const std::size_t pixelBytes = static_cast<std::size_t>(NewWidth) * newBpp;

  if (NewWidth == width_ && NewHeight == height_ && newBpp <= BytesPerPixel(format_)) {
    // A conversion that does not widen the pixels runs in place, top row
    // first: row y moves to y * newRowBytes <= y * rowBytes_, never onto a
    // row not yet read. (Rows of width 0 have no bytes.)
    for (int y = 0; y < NewHeight && NewWidth > 0; ++y) {
      std::uint8_t* dst = bits_.data() + static_cast<std::size_t>(y) * newRowBytes;
      CopyPixels(dst, NewFormat, bits_.data() + static_cast<std::size_t>(y) * rowBytes_, format_, NewWidth);
      std::memset(dst + pixelBytes, 0, static_cast<std::size_t>(newRowBytes) - pixelBytes);
    }
    bits_.resize(total);
  } else {
    std::vector<std::uint8_t> bits(total, 0);
    const int keepW = std::min(width_, NewWidth);
    const int keepH = std::min(height_, NewHeight);
    for (int y = 0; y < NewHeight; ++y) {
      std::uint8_t* dst = bits.data() + static_cast<std::size_t>(y) * newRowBytes;
      int x = 0;
      if (y < keepH) {
        CopyPixels(dst, NewFormat, bits_.data() + static_cast<std::size_t>(y) * rowBytes_, format_, keepW);
        x = keepW;
      }
      FillWhite(dst + static_cast<std::size_t>(x) * newBpp, NewWidth - x, newBpp);
    }
    bits_ = std::move(bits);
  }
  width_ = NewWidth;
  height_ = NewHeight;
  format_ = NewFormat;
  rowBytes_ = newRowBytes;
  Changed();
}

std::uint8_t* TBitmap::Scanline(int Row) {
  return const_cast<std::uint8_t*>(static_cast<const TBitmap*>(this)->Scanline(Row));
}

const std::uint8_t* TBitmap::Scanline(int Row) const {
  if (Row < 0 || Row >= height_)
    throw EGraphicsError("scan line index " + std::to_string(Row) + " out of range 0.." + std::to_string(height_ - 1));
  return bits_.data() + static_cast<std::size_t>(Row) * rowBytes_;
}

void TBitmap::TakeFrom(TBitmap& Source) {
  if (&Source != this) {
    bits_ = std::move(Source.bits_);
    Source.bits_.clear();
    width_ = std::exchange(Source.width_, 0);
    height_ = std::exchange(Source.height_, 0);
    format_ = std::exchange(Source.format_, pfDevice);
    rowBytes_ = std::exchange(Source.rowBytes_, 0);
  }
  Changed();
}

void ConvertPixels(std::uint8_t* Dst, TPixelFormat DstFormat, const std::uint8_t* Src, TPixelFormat SrcFormat,
                   int Count) {
  CopyPixels(Dst, DstFormat, Src, SrcFormat, Count);
}

void TBitmap::Assign(const TBitmap& Source) {
  if (&Source != this) {
    bits_ = Source.bits_;
    width_ = Source.width_;
    height_ = Source.height_;
    format_ = Source.format_;
    rowBytes_ = Source.rowBytes_;
  }
  Changed();
}

bool SamePixels(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(A.Width()) * BytesPerPixel(A.PixelFormat());
  if (rowBytes == 0) return true;  // no pixels, perhaps no row storage at all
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.Scanline(y), B.Scanline(y), rowBytes) != 0) return false;
  return true;
}

}  // namespace Graphics
