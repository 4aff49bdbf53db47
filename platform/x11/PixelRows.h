// PixelRows.h - turns rows of a server ZPixmap image into rows of 3-byte
// blue, green, red pixels (the toolkit's pf24bit).
#pragma once

#include <cstdint>

namespace X11Support::Detail {

// How the server lays out the pixels of a ZPixmap image of one depth.
struct ServerPixelFormat {
  int BitsPerPixel = 32;
  int ScanlinePad = 32;   // bits; every row starts on this boundary
  bool MsbFirst = false;  // image byte order
  std::uint32_t RedMask = 0xFF0000;
  std::uint32_t GreenMask = 0x00FF00;
  std::uint32_t BlueMask = 0x0000FF;

  int BytesPerLine(int Width) const;
  // 32 bits a pixel, least significant byte first, 8 bits each of blue,
  // green, red in the low three bytes: the layout of every common 24-bit
  // TrueColor screen on a little-endian machine, which the toolkit's
  // packing of 4-byte pixels reads as it is.
  bool IsBgrx() const;
  // Whether RowConverter can read this layout at all.
  bool Supported() const;
};

class RowConverter {
 public:
  explicit RowConverter(const ServerPixelFormat& Format);
  // Writes Width pixels (3 * Width bytes) to Dst; touches nothing behind.
  void operator()(const std::uint8_t* Src, std::uint8_t* Dst, int Width) const;

 private:
  struct Channel {
    std::uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;
    std::uint8_t Scale(std::uint32_t Pixel) const;
  };
  std::uint32_t ReadPixel(const std::uint8_t* Src, int Index) const;
  void ConvertAnyRow(const std::uint8_t* Src, std::uint8_t* Dst, int Width) const;

  ServerPixelFormat format_;
  Channel blue_, green_, red_;
};

}  // namespace X11Support::Detail
