#include "Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
    throw EGraphicsError("invalid bitmap size " + std::to_string(Width) + " x " +
                         std::to_string(Height) + ": sizes cannot be negative");
  const std::int64_t row = RowLength(Width, Format);
  if (row < 0 ||
      (Height > 0 && static_cast<std::uint64_t>(row) >
                         static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) /
                             static_cast<std::uint64_t>(Height)))
    throw EGraphicsError("bitmap size " + std::to_string(Width) + " x " + std::to_string(Height) +
                         " is too large");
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

// Makes a new image of the given size and format and carries over blue,
// green and red (and the fourth byte between 4-byte formats) of every pixel
// inside both sizes; new pixels are white with a fourth byte of 0.
void TBitmap::Reshape(int NewWidth, int NewHeight, TPixelFormat NewFormat) {
  int newRowBytes = 0;
  const std::size_t total = ImageBytes(NewWidth, NewHeight, NewFormat, newRowBytes);
  std::vector<std::uint8_t> bits(total, 0);

  const int newBpp = BytesPerPixel(NewFormat);
  const int oldBpp = BytesPerPixel(format_);
  const int keepW = std::min(width_, NewWidth);
  const int keepH = std::min(height_, NewHeight);
  const bool sameLayout = newBpp == oldBpp && NewFormat == format_;
  for (int y = 0; y < NewHeight; ++y) {
    std::uint8_t* dst = bits.data() + static_cast<std::size_t>(y) * newRowBytes;
    int x = 0;
    if (y < keepH) {
      const std::uint8_t* src = bits_.data() + static_cast<std::size_t>(y) * rowBytes_;
      if (sameLayout) {
        std::memcpy(dst, src, static_cast<std::size_t>(keepW) * newBpp);
      } else {
        for (int i = 0; i < keepW; ++i) {
          std::memcpy(dst + i * newBpp, src + i * oldBpp, 3);
        }
      }
      x = keepW;
    }
    for (; x < NewWidth; ++x) std::memset(dst + x * newBpp, 0xFF, 3);
  }
  bits_ = std::move(bits);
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
    throw EGraphicsError("scan line index " + std::to_string(Row) + " out of range 0.." +
                         std::to_string(height_ - 1));
  return bits_.data() + static_cast<std::size_t>(Row) * rowBytes_;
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

}  // namespace Graphics
