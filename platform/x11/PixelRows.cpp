#include "PixelRows.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define X11SUPPORT_HAVE_SSSE3_PATH 1
#endif

namespace X11Support::Detail {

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

namespace {

// Four pixels at a time: two 8-byte loads, three 4-byte stores.
void ConvertBgrxScalar(const std::uint8_t* Src, std::uint8_t* Dst, int Width) {
  int X = 0;
  for (; X + 4 <= Width; X += 4, Src += 16, Dst += 12) {
    std::uint64_t A, B;
    std::memcpy(&A, Src, 8);
    std::memcpy(&B, Src + 8, 8);
    const auto P0 = static_cast<std::uint32_t>(A) & 0xFFFFFF;
    const auto P1 = static_cast<std::uint32_t>(A >> 32) & 0xFFFFFF;
    const auto P2 = static_cast<std::uint32_t>(B) & 0xFFFFFF;
    const auto P3 = static_cast<std::uint32_t>(B >> 32) & 0xFFFFFF;
    const std::uint32_t W0 = P0 | (P1 << 24);
    const std::uint32_t W1 = (P1 >> 8) | (P2 << 16);
    const std::uint32_t W2 = (P2 >> 16) | (P3 << 8);
    std::memcpy(Dst, &W0, 4);
    std::memcpy(Dst + 4, &W1, 4);
    std::memcpy(Dst + 8, &W2, 4);
  }
  for (; X < Width; ++X, Src += 4, Dst += 3) {
    Dst[0] = Src[0];
    Dst[1] = Src[1];
    Dst[2] = Src[2];
  }
}

#ifdef X11SUPPORT_HAVE_SSSE3_PATH
// One shuffle packs four pixels into 12 bytes; the 16-byte store spills 4
// bytes that the next store overwrites, so it stops 6 pixels before the end.
__attribute__((target("ssse3"))) void ConvertBgrxSsse3(const std::uint8_t* Src, std::uint8_t* Dst, int Width) {
  const __m128i Pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int X = 0;
  for (; X + 6 <= Width; X += 4) {
    const __m128i Four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + 4 * X));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + 3 * X), _mm_shuffle_epi8(Four, Pack));
  }
  ConvertBgrxScalar(Src + 4 * X, Dst + 3 * X, Width - X);
}

bool CpuHasSsse3() {
  static const bool Has = __builtin_cpu_supports("ssse3");
  return Has;
}
#endif

}  // namespace

void ConvertBgrxRow(const std::uint8_t* Src, std::uint8_t* Dst, int Width) {
#ifdef X11SUPPORT_HAVE_SSSE3_PATH
  if (CpuHasSsse3()) {
    ConvertBgrxSsse3(Src, Dst, Width);
    return;
  }
#endif
  ConvertBgrxScalar(Src, Dst, Width);
}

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
    ConvertBgrxRow(Src, Dst, Width);
  else
    ConvertAnyRow(Src, Dst, Width);
}

}  // namespace X11Support::Detail
