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

void RequireCovers(const TBitmap& cover, const TBitmap& picture, const char* what) {
  if (cover.Width() < picture.Width() || cover.Height() < picture.Height()) throw EGraphicsError(what);
}

// Pixels [from, count) of a 4-byte row, alpha from byte 0 of each mask
// pixel, maskStep bytes apart.
void PremultiplyPixels(std::uint8_t* pixels, const std::uint8_t* mask, int maskStep, int from, int count) {
  for (int x = from; x < count; ++x) {
    std::uint8_t* pixel = pixels + 4 * x;
    const int a = mask[static_cast<std::ptrdiff_t>(maskStep) * x];
    for (int k = 0; k < 3; ++k) pixel[k] = ScaleByAlpha(pixel[k], a);
    pixel[3] = static_cast<std::uint8_t>(a);
  }
}

#if LUCENTA_AVX2_BUILD

// ScaleByAlpha on sixteen 16-bit lanes: c * a + 127 is at most 65152, and
// x div 255 = (x * 0x8081) >> 23 for every 16-bit x.
LUCENTA_AVX2 inline __m256i ScaleLanes(__m256i bytes, __m256i alphas) {
  const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(bytes, alphas), _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(static_cast<short>(0x8081))), 7);
}

// Eight pixels a step; returns how many it did. The alphas come from two
// 16-byte loads of a 3-byte mask (bytes 3X..3X+27) or one 32-byte load of a
// 4-byte mask, so a step needs ten or eight pixels left in the row.
LUCENTA_AVX2 int PremultiplyRowAvx2(std::uint8_t* pixels, const std::uint8_t* mask, int maskStep, int count) {
  const __m128i firstOfFour = _mm_setr_epi8(0, 3, 6, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i colours = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i zero = _mm256_setzero_si256();
  const int margin = maskStep == 3 ? 10 : 8;
  int x = 0;
  for (; x + margin <= count; x += 8) {
    __m256i alpha;  // one pixel's alpha in the low byte of each 32-bit lane
    if (maskStep == 3) {
      const std::uint8_t* m = mask + 3 * x;
      const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m)), firstOfFour);
      const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 12)), firstOfFour);
      alpha = _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(low, high));
    } else {
      alpha = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 4 * x)), lowByte);
    }
    // The alpha in both 16-bit halves of its lane, then in all four 16-bit
    // lanes of its pixel once unpacked beside the pixel's bytes.
    const __m256i alphaPairs = _mm256_or_si256(alpha, _mm256_slli_epi32(alpha, 16));
    const __m256i alphaLow = _mm256_unpacklo_epi32(alphaPairs, alphaPairs);
    const __m256i alphaHigh = _mm256_unpackhi_epi32(alphaPairs, alphaPairs);
    std::uint8_t* p = pixels + 4 * x;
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

void PremultiplyByMask(TBitmap& picture, const TBitmap& mask) {
  RequireCovers(mask, picture, "the mask is smaller than the picture");
  picture.SetPixelFormat(pf32bit);
  const int maskStep = Graphics::BytesPerPixel(mask.PixelFormat());
#if LUCENTA_AVX2_BUILD
  const bool avx2 = PixelLoops::PixelLoopPath() == PixelLoops::TPixelLoopPath::Avx2;
#endif
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* pixels = picture.Scanline(y);
    const std::uint8_t* maskRow = mask.Scanline(y);
    int done = 0;
#if LUCENTA_AVX2_BUILD
    if (avx2) done = PremultiplyRowAvx2(pixels, maskRow, maskStep, picture.Width());
#endif
    PremultiplyPixels(pixels, maskRow, maskStep, done, picture.Width());
  }
}

void FillNonOpaqueWithKey(TBitmap& picture, const TBitmap& mask, TColor key) {
  RequireCovers(mask, picture, "the mask is smaller than the picture");
  UColorTools::TColorParts keyParts;
  UColorTools::SplitColor(key, keyParts);
  const int bpp = Graphics::BytesPerPixel(picture.PixelFormat());
  const int maskBpp = Graphics::BytesPerPixel(mask.PixelFormat());
  for (int y = 0; y < picture.Height(); ++y) {
    std::uint8_t* pixel = picture.Scanline(y);
    const std::uint8_t* maskPixel = mask.Scanline(y);
    for (int x = 0; x < picture.Width(); ++x, pixel += bpp, maskPixel += maskBpp) {
      if (maskPixel[0] < 255) {
        pixel[0] = static_cast<std::uint8_t>(keyParts.Blue);
        pixel[1] = static_cast<std::uint8_t>(keyParts.Green);
        pixel[2] = static_cast<std::uint8_t>(keyParts.Red);
      }
    }
  }
}

void OverlayLook(TBitmap& target, const TBitmap& look, TColor key) {
  RequireCovers(look, target, "the form's look is smaller than the drag image");
  target.SetPixelFormat(pf32bit);
  const int lookBpp = Graphics::BytesPerPixel(look.PixelFormat());
  for (int y = 0; y < target.Height(); ++y) {
    std::uint8_t* pixel = target.Scanline(y);
    const std::uint8_t* lookPixel = look.Scanline(y);
    for (int x = 0; x < target.Width(); ++x, pixel += 4, lookPixel += lookBpp) {
      if (!Graphics::PixelIsColor(lookPixel, key)) {
        std::memcpy(pixel, lookPixel, 3);
        pixel[3] = 255;
      }
    }
  }
}

}  // namespace PixelOps
