// Graphics.h - device-independent bitmaps and colour values.
//
// A TBitmap holds Width x Height pixels in one of two formats:
//   pf24bit  3 bytes a pixel: blue, green, red
//   pf32bit  4 bytes a pixel: blue, green, red, alpha (not premultiplied)
// plus pfDevice, the display's own format that a bitmap holds when it is
// given a size before any format (4 bytes a pixel, like pf32bit).
//
// Rows are reached through Scanline(Row), row 0 being the top row. A row is
// ((Width * bits per pixel + 31) / 32) * 4 bytes long; the bytes behind the
// last pixel of a row belong to no pixel and are never read by the toolkit.
//
// Rules every caller relies on:
//   - Assign copies size, format and every byte (alpha included); the two
//     bitmaps are independent afterwards.
//   - Writing the format or size a bitmap already has does nothing at all.
//   - A conversion keeps blue, green and red; pf32bit -> pf24bit drops the
//     fourth byte, pf24bit -> pf32bit sets it to 0.
//   - Resizing keeps the pixels inside both sizes (counted from the top-left
//     corner); new pixels are white with a fourth byte of 0.
//   - Assign, conversion and resizing call OnChange; pixel writes through
//     Scanline do not.
//   - A row address stays valid until the next assignment, resizing or
//     conversion the bitmap takes part in.
//
// Sizes are checked: a negative size, or one whose byte count does not fit
// in memory addresses, throws EGraphicsError before anything changes.
// Scanline with a row outside 0..Height-1 throws EGraphicsError.
//
// No hidden state: a bitmap touches only its own pixels. Not thread-safe;
// one bitmap belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Graphics {

// A colour value: red in bits 0..7, green 8..15, blue 16..23; bits 24..31 are
// 0 for an ordinary colour.
using TColor = std::uint32_t;

class EGraphicsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TPixelFormat : std::uint8_t { pfDevice, pf24bit, pf32bit };

// A rectangle of pixels by its top-left corner and its size.
struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Bytes a pixel takes in a format.
constexpr int BytesPerPixel(TPixelFormat Format) { return Format == pf24bit ? 3 : 4; }

// Length in bytes of one row, or -1 when it does not fit in an int.
std::int64_t RowLength(std::int64_t Width, TPixelFormat Format);

class TBitmap {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetWidth(int Value);
  void SetHeight(int Value);
  // Both at once; one notification when anything changed.
  void SetSize(int NewWidth, int NewHeight);

  TPixelFormat PixelFormat() const { return format_; }
  void SetPixelFormat(TPixelFormat Value);

  // Bytes in one row (pixels and padding).
  int RowBytes() const { return rowBytes_; }

  std::uint8_t* Scanline(int Row);
  const std::uint8_t* Scanline(int Row) const;

  void Assign(const TBitmap& Source);
  // Assign without the copy: takes Source's size, format and pixels and
  // leaves Source empty (0 x 0, pfDevice). Notifies like Assign.
  void TakeFrom(TBitmap& Source);

  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Change notification; called after an assignment, conversion or resizing.
  std::function<void()> OnChange;

 private:
  void Reshape(int NewWidth, int NewHeight, TPixelFormat NewFormat);
  void Changed() const {
    if (OnChange) OnChange();
  }

  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = pfDevice;
  int rowBytes_ = 0;
  std::vector<std::uint8_t> bits_;  // rows top-down, rowBytes_ apart
};

// Count pixels from one format into another, by the conversion rules above
// (blue, green and red kept; a fourth byte that has no source becomes 0).
// Dst and Src must not overlap.
void ConvertPixels(std::uint8_t* Dst, TPixelFormat DstFormat, const std::uint8_t* Src, TPixelFormat SrcFormat,
                   int Count);

// Whether two bitmaps have the same size, format and pixel bytes (the
// padding behind each row plays no part).
bool SamePixels(const TBitmap& A, const TBitmap& B);

// A pixel equals a colour when its bytes 0, 1, 2 are the colour's blue,
// green and red; the fourth byte plays no part.
inline bool PixelIsColor(const std::uint8_t* Pixel, TColor Color) {
  return Pixel[0] == ((Color >> 16) & 0xFF) && Pixel[1] == ((Color >> 8) & 0xFF) && Pixel[2] == (Color & 0xFF);
}

}  // namespace Graphics
