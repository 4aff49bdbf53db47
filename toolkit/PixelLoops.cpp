#include "toolkit/PixelLoops.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VectorTypes.h"

#if LUCENTA_AVX2_BUILD
#include <immintrin.h>
#endif

namespace PixelLoops {

TPixelLoopPath PixelLoopPath() {
  static const TPixelLoopPath path = [] {
#if LUCENTA_AVX2_BUILD
    const char* forced = std::getenv("LUCENTA_SIMD");
    if (!(forced && std::string(forced) == "plain") && __builtin_cpu_supports("avx2")) return TPixelLoopPath::Avx2;
#endif
    return TPixelLoopPath::Plain;
  }();
  return path;
}

namespace {

using namespace ToolkitVectors;

LUCENTA_INLINE void Pack32To24Tail(std::uint8_t* dst, const std::uint8_t* src, int from, int count) {
  for (int x = from; x < count; ++x) {
    dst[3 * x] = src[4 * x];
    dst[3 * x + 1] = src[4 * x + 1];
    dst[3 * x + 2] = src[4 * x + 2];
  }
}

// Four pixels a step in whole words, which the generic vectors cannot
// match without a byte shuffle in the baseline instruction set. Every block
// is loaded before it is stored, and a block's stores (3X..3X+11) end
// before the next block's pixels (4X+16 on), so compacting in place is safe.
void Pack32To24Plain(std::uint8_t* dst, const std::uint8_t* src, int count) {
  int x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= count; x += 4) {
      std::uint64_t a, b;
      std::memcpy(&a, src + 4 * x, 8);
      std::memcpy(&b, src + 4 * x + 8, 8);
      const auto p0 = static_cast<std::uint32_t>(a) & 0xFFFFFF;
      const auto p1 = static_cast<std::uint32_t>(a >> 32) & 0xFFFFFF;
      const auto p2 = static_cast<std::uint32_t>(b) & 0xFFFFFF;
      const auto p3 = static_cast<std::uint32_t>(b >> 32) & 0xFFFFFF;
      const std::uint32_t w0 = p0 | (p1 << 24);
      const std::uint32_t w1 = (p1 >> 8) | (p2 << 16);
      const std::uint32_t w2 = (p2 >> 16) | (p3 << 8);
      std::memcpy(dst + 3 * x, &w0, 4);
      std::memcpy(dst + 3 * x + 4, &w1, 4);
      std::memcpy(dst + 3 * x + 8, &w2, 4);
    }
  }
  Pack32To24Tail(dst, src, x, count);
}

LUCENTA_INLINE void Expand24To32Tail(std::uint8_t* dst, const std::uint8_t* src, int from, int count) {
  for (int x = from; x < count; ++x) {
    dst[4 * x] = src[3 * x];
    dst[4 * x + 1] = src[3 * x + 1];
    dst[4 * x + 2] = src[3 * x + 2];
    dst[4 * x + 3] = 0;
  }
}

// Four pixels a step in whole words, as Pack32To24Plain: 12 bytes in (an
// 8-byte and a 4-byte load), 16 out.
void Expand24To32Plain(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, int count) {
  int x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= count; x += 4) {
      std::uint64_t a;
      std::uint32_t b;
      std::memcpy(&a, src + 3 * x, 8);
      std::memcpy(&b, src + 3 * x + 8, 4);
      const std::uint64_t w0 = (a & 0xFFFFFF) | ((a << 8) & 0xFFFFFF00000000ull);
      const std::uint64_t w1 = (((a >> 48) | (std::uint64_t{b} << 16)) & 0xFFFFFF) | (std::uint64_t{b >> 8} << 32);
      std::memcpy(dst + 4 * x, &w0, 8);
      std::memcpy(dst + 4 * x + 8, &w1, 8);
    }
  }
  Expand24To32Tail(dst, src, x, count);
}

LUCENTA_INLINE void Copy32ClearingFourthBody(std::uint8_t* dst, const std::uint8_t* src, int count) {
  const Words4 keep = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
  int x = 0;
  for (; x + 4 <= count; x += 4) {
    Words4 v;
    std::memcpy(&v, src + 4 * x, 16);
    v &= keep;
    std::memcpy(dst + 4 * x, &v, 16);
  }
  for (; x < count; ++x) {
    std::memmove(dst + 4 * x, src + 4 * x, 3);
    dst[4 * x + 3] = 0;
  }
}

void Copy32ClearingFourthPlain(std::uint8_t* dst, const std::uint8_t* src, int count) {
  Copy32ClearingFourthBody(dst, src, count);
}

#if LUCENTA_AVX2_BUILD

// Eight pixels a step while the 32-byte store (3X..3X+31) stays inside the
// row and off the next block (4X+32 on), then four a step while the 16-byte
// store does.
LUCENTA_AVX2 void Pack32To24Avx2(std::uint8_t* dst, const std::uint8_t* src, int count) {
  const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i joinHalves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  int x = 0;
  for (; x + 11 <= count; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * x),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, gather), joinHalves));
  }
  for (; x + 6 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x), _mm_shuffle_epi8(v, _mm256_castsi256_si128(gather)));
  }
  Pack32To24Tail(dst, src, x, count);
}

// The AVX2 build's expansion: four pixels a step, one byte shuffle.
LUCENTA_AVX2 void Expand24To32Avx2(std::uint8_t* __restrict dst, const std::uint8_t* __restrict src, int count) {
  int x = 0;
  const Bytes16 zero = {};
  for (; x + 6 <= count; x += 4) {
    Bytes16 v;
    std::memcpy(&v, src + 3 * x, 16);
    v = __builtin_shufflevector(v, zero, 0, 1, 2, 16, 3, 4, 5, 16, 6, 7, 8, 16, 9, 10, 11, 16);
    std::memcpy(dst + 4 * x, &v, 16);
  }
  Expand24To32Tail(dst, src, x, count);
}

LUCENTA_AVX2 void Copy32ClearingFourthAvx2(std::uint8_t* dst, const std::uint8_t* src, int count) {
  Copy32ClearingFourthBody(dst, src, count);
}

bool Avx2() { return PixelLoopPath() == TPixelLoopPath::Avx2; }

#endif  // LUCENTA_AVX2_BUILD

}  // namespace

void Pack32To24(std::uint8_t* dst, const std::uint8_t* src, int count) {
#if LUCENTA_AVX2_BUILD
  if (Avx2()) return Pack32To24Avx2(dst, src, count);
#endif
  Pack32To24Plain(dst, src, count);
}

void Expand24To32(std::uint8_t* dst, const std::uint8_t* src, int count) {
#if LUCENTA_AVX2_BUILD
  if (Avx2()) return Expand24To32Avx2(dst, src, count);
#endif
  Expand24To32Plain(dst, src, count);
}

void Copy32ClearingFourth(std::uint8_t* dst, const std::uint8_t* src, int count) {
#if LUCENTA_AVX2_BUILD
  if (Avx2()) return Copy32ClearingFourthAvx2(dst, src, count);
#endif
  Copy32ClearingFourthPlain(dst, src, count);
}

}  // namespace PixelLoops
