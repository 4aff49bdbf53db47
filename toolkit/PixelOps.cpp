#include "toolkit/PixelOps.h"

#include <cstring>

#include "toolkit/PixelLoops.h"
#include "toolkit/UColorTools.h"

#if LUCENTA_AVX2_BUILD
#include <immintrin.h>
#endif

namespace PixelOps {

using Graphics::EGraphicsError;
using Graphics::pf32bit;
using PixelLoops::ScaleByAlpha;

namespace {

void RequireCovers(const TBitmap& Cover, const TBitmap& Picture, const char* What) {
  if (Cover.Width() < Picture.Width() || Cover.Height() < Picture.Height()) throw EGraphicsError(What);
}

// Pixels [From, Count) of a 4-byte row, alpha from byte 0 of each mask
// pixel, MaskStep bytes apart.
void PremultiplyPixels(std::uint8_t* Pixels, const std::uint8_t* Mask, int MaskStep, int From, int Count) {
  for (int x = From; x < Count; ++x) {
    std::uint8_t* pixel = Pixels + 4 * x;
    const int a = Mask[static_cast<std::ptrdiff_t>(MaskStep) * x];
    for (int k = 0; k < 3; ++k) pixel[k] = ScaleByAlpha(pixel[k], a);
    pixel[3] = static_cast<std::uint8_t>(a);
  }
}

#if LUCENTA_AVX2_BUILD

// ScaleByAlpha on sixteen 16-bit lanes: c * a + 127 is at most 65152, and
// x div 255 = (x * 0x8081) >> 23 for every 16-bit x.
LUCENTA_AVX2 inline __m256i ScaleLanes(__m256i Bytes, __m256i Alphas) {
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(Bytes, Alphas), _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Eight pixels a step; returns how many it did. The alphas come from two
// 16-byte loads of a 3-byte mask (bytes 3X..3X+27) or one 32-byte load of a
// 4-byte mask, so a step needs ten or eight pixels left in the row.
LUCENTA_AVX2 int PremultiplyRowAvx2(std::uint8_t* Pixels, const std::uint8_t* Mask, int MaskStep, int Count) {
  const __m128i firstOfFour = _mm_setr_epi8(0, 3, 6, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i colours = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i zero = _mm256_setzero_si256();
  const int margin = MaskStep == 3 ? 10 : 8;
  int x = 0;
  for (; x + margin <= Count; x += 8) {
    __m256i alpha;  // one pixel's alpha in the low byte of each 32-bit lane
    if (MaskStep == 3) {
      const std::uint8_t* m = Mask + 3 * x;
      const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), firstOfFour);
      const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 12)), firstOfFour);
      alpha = _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(low, high));
    } else {
      alpha = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(Mask + 4 * x)), lowByte);
    }
    // The alpha in both 16-bit halves of its lane, then in all four 16-bit
    // lanes of its pixel once unpacked beside the pixel's bytes.
    const __m256i alphaPairs = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
    const __m256i alphaLow = _mm256_unpacklo_epi32(alphaPairs, alphaPairs);
    const __m256i alphaHigh = _mm256_unpackhi_epi32(alphaPairs, alphaPairs);
    std::uint8_t* p = Pixels + 4 * x;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i scaled = _mm256_packus_epi16(ScaleLanes(_mm256_unpacklo_epi8(v, zero), alphaLow),
                                               ScaleLanes(_mm256_unpackhi_epi8(v, zero), alphaHigh));
    const __m256i result = _mm256_or_si256(_mm256_and_si256(scaled, colours), _mm256_slli_epi32(alpha, 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), result);
  }
  return x;
}

#endif  // LUCENTA_AVX2_BUILD

}  // namespace

void PremultiplyByMask(TBitmap& Picture, const TBitmap& Mask) {
  RequireCovers(Mask, Picture, "the mask is smaller than the picture");
  Picture.SetPixelFormat(pf32bit);
  const int maskStep = Graphics::BytesPerPixel(Mask.PixelFormat());
#if LUCENTA_AVX2_BUILD
  const bool avx2 = PixelLoops::PixelLoopPath() == PixelLoops::TPixelLoopPath::Avx2;
#endif
  for (int y = 0; y < Picture.Height(); ++y) {
    std::uint8_t* pixels = Picture.Scanline(y);
    const std::uint8_t* mask = Mask.Scanline(y);
    int done = 0;
#if LUCENTA_AVX2_BUILD
    if (avx2) done = PremultiplyRowAvx2(pixels, mask, maskStep, Picture.Width());
#endif
    PremultiplyPixels(pixels, mask, maskStep, done, Picture.Width());
  }
}

void FillNonOpaqueWithKey(TBitmap& Picture, const TBitmap& Mask, TColor Key) {
  RequireCovers(Mask, Picture, "the mask is smaller than the picture");
  UColorTools::TColorParts key;
  UColorTools::SplitColor(Key, key);
  const int bpp = Graphics::BytesPerPixel(Picture.PixelFormat());
  const int maskBpp = Graphics::BytesPerPixel(Mask.PixelFormat());
  for (int y = 0; y < Picture.Height(); ++y) {
    std::uint8_t* pixel = Picture.Scanline(y);
    const std::uint8_t* mask = Mask.Scanline(y);
    for (int x = 0; x < Picture.Width(); ++x, pixel += bpp, mask += maskBpp) {
      if (mask[0] < 255) {
        pixel[0] = static_cast<std::uint8_t>(key.Blue);
        pixel[1] = static_cast<std::uint8_t>(key.Green);
        pixel[2] = static_cast<std::uint8_t>(key.Red);
      }
    }
  }
}

void OverlayLook(TBitmap& Target, const TBitmap& Look, TColor Key) {
  RequireCovers(Look, Target, "the form's look is smaller than the drag image");
  Target.SetPixelFormat(pf32bit);
  const int lookBpp = Graphics::BytesPerPixel(Look.PixelFormat());
  for (int y = 0; y < Target.Height(); ++y) {
    std::uint8_t* pixel = Target.Scanline(y);
    const std::uint8_t* look = Look.Scanline(y);
    for (int x = 0; x < Target.Width(); ++x, pixel += 4, look += lookBpp) {
      if (!Graphics::PixelIsColor(look, Key)) {
        std::memcpy(pixel, look, 3);
        pixel[3] = 255;
      }
    }
  }
}

}  // namespace PixelOps
