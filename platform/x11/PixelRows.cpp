/*
 * Decodes server image rows of 8, 16, 24 or 32 bits a pixel into three bytes a pixel, blue first.
 * The constructor turns the colour masks into shifts and widths once; each row then takes either
 * the packed 32-bit path or the general one, which assembles a pixel by byte order and scales its
 * channels. Nothing changes between rows, so they may come in any order.
 */
#include "PixelRows.h"

#include <bit>

#include "toolkit/PixelLoops.h"

namespace X11Support::Detail {

// Rounds up to whole pad units, in 64 bits so the product cannot overflow: 5 pixels of 24 bits are
// 120 bits, padded to 128, so 16 bytes.
int ServerPixelFormat::BytesPerLine(int Width) const {
  const long long Bits = static_cast<long long>(Width) * BitsPerPixel;
  const long long Pad = ScanlinePad > 0 ? ScanlinePad : 8;
  return static_cast<int>((Bits + Pad - 1) / Pad * Pad / 8);
}

bool ServerPixelFormat::IsBgrx() const {
  return BitsPerPixel == 32 && !MsbFirst && RedMask == 0xFF0000 && GreenMask == 0xFF00 && BlueMask == 0xFF &&
         std::endian::native == std::endian::little;
}

bool ServerPixelFormat::Supported() const {
  const bool WholeBytes = BitsPerPixel == 8 || BitsPerPixel == 16 || BitsPerPixel == 24 || BitsPerPixel == 32;
  return WholeBytes && RedMask && GreenMask && BlueMask;
}

// Rounds narrow channels to the nearest of 0 to 255 (5 bits: 16 gives 4095 / 31 = 132, 31 gives
// 255) and drops the low bits of wide ones. An empty mask would divide by zero, so Supported()
// must hold.
std::uint8_t RowConverter::Channel::Scale(std::uint32_t Pixel) const {
  const std::uint32_t Value = (Pixel & Mask) >> Shift;
  if (Bits >= 8) return static_cast<std::uint8_t>(Value >> (Bits - 8));
  const std::uint32_t Max = (1u << Bits) - 1;
  return static_cast<std::uint8_t>((Value * 255 + Max / 2) / Max);
}

RowConverter::RowConverter(const ServerPixelFormat& Format) : format_(Format) {
  auto Describe = [](std::uint32_t Mask) {
    Channel C;
    C.Mask = Mask;
    C.Shift = Mask ? std::countr_zero(Mask) : 0;
    C.Bits = std::popcount(Mask);
    return C;
  };
  blue_ = Describe(Format.BlueMask);
  green_ = Describe(Format.GreenMask);
  red_ = Describe(Format.RedMask);
}

std::uint32_t RowConverter::ReadPixel(const std::uint8_t* Src, int Index) const {
  const int Bytes = format_.BitsPerPixel / 8;
  const std::uint8_t* P = Src + Index * Bytes;
  std::uint32_t Value = 0;
  for (int I = 0; I < Bytes; ++I) {
    const int Significance = format_.MsbFirst ? Bytes - 1 - I : I;
    Value |= static_cast<std::uint32_t>(P[I]) << (8 * Significance);
  }
  return Value;
}

void RowConverter::ConvertAnyRow(const std::uint8_t* Src, std::uint8_t* Dst, int Width) const {
  for (int X = 0; X < Width; ++X, Dst += 3) {
    const std::uint32_t Pixel = ReadPixel(Src, X);
    Dst[0] = blue_.Scale(Pixel);
    Dst[1] = green_.Scale(Pixel);
    Dst[2] = red_.Scale(Pixel);
  }
}

void RowConverter::operator()(const std::uint8_t* Src, std::uint8_t* Dst, int Width) const {
  if (format_.IsBgrx())
    PixelLoops::Pack32To24(Dst, Src, Width);
  else
    ConvertAnyRow(Src, Dst, Width);
}

}  // namespace X11Support::Detail
