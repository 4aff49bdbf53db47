// The two-pass resampler.
//
// Both routines share the preparation (conversions, filter choice, tables)
// and differ only in the pixel loops. The reference loops follow the
// arithmetic literally: 32-bit products and column sums, 64-bit
// accumulators, one channel at a time. The fast loops keep the four channels
// of a pixel together in one vector and accumulate in 32 bits when the
// tables prove that no sum can leave the 32-bit range (nor can any partial
// sum, each being bounded by the same weights); integer sums do not depend
// on their order, so both give the same bytes. The fast loops add up to four
// source rows in one pass over the column sums, and lay the horizontal table
// out flat with every cluster padded to one length by taps of weight 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "UBmpTools.h"

namespace UBmpTools {

using Graphics::EGraphicsError;
using Graphics::pf32bit;

namespace {

constexpr std::int64_t kMaxValue = 0xFF0000;  // 255 in units of 1/65536

struct TPreparedResample {
  TMappingTable Horizontal, Vertical;
  int First = 0, Last = -1;  // source columns that any destination column uses
};

// Steps shared by both loops; false when a size is below 1 and there is
// nothing to write.
bool Prepare(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter,
             TPreparedResample& P) {
  if (&Source == &Dest || Mask == &Source || Mask == &Dest)
    throw EGraphicsError("ResampleBitmap needs three different bitmaps");
  if (Mask) {
    Mask->SetWidth(Dest.Width());
    Mask->SetHeight(Dest.Height());
    Mask->SetPixelFormat(pf32bit);
  }
  Source.SetPixelFormat(pf32bit);
  Dest.SetPixelFormat(pf32bit);
  const int sw = Source.Width(), sh = Source.Height();
  const int dw = Dest.Width(), dh = Dest.Height();
  if (Filter == rfAuto) Filter = dw < sw ? rfLanczos3 : rfTriangle;
  BuildMappingTable(dw, sw, Filter, P.Horizontal);
  BuildMappingTable(dh, sh, Filter, P.Vertical);
  if (P.Horizontal.empty() || P.Vertical.empty()) return false;
  P.First = P.Horizontal.front().front().SourceIndex;
  P.Last = P.Horizontal.back().back().SourceIndex;
  return true;
}

inline std::uint8_t ClampShift(std::int64_t Acc) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(Acc, 0, kMaxValue) >> 16);
}

void ReferenceLoops(const TBitmap& Source, TBitmap& Dest, TBitmap* Mask, const TPreparedResample& P) {
  const int columns = P.Last - P.First + 1;
  // Per source column: alpha, blue, green, red.
  std::vector<std::int32_t> sums(static_cast<std::size_t>(columns) * 4);
  static constexpr int kByteOfSum[4] = {3, 0, 1, 2};
  const int dw = Dest.Width(), dh = Dest.Height();
  for (int y = 0; y < dh; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (const TContributor& e : P.Vertical[static_cast<std::size_t>(y)]) {
      const std::uint8_t* row = Source.Scanline(e.SourceIndex);
      for (int c = 0; c < columns; ++c) {
        const std::uint8_t* pixel = row + 4 * (P.First + c);
        for (int k = 0; k < 4; ++k) sums[4 * c + k] += e.Weight * pixel[kByteOfSum[k]];
      }
    }
    std::uint8_t* out = Dest.Scanline(y);
    std::uint8_t* maskRow = Mask ? Mask->Scanline(y) : nullptr;
    for (int x = 0; x < dw; ++x) {
      std::int64_t acc[4] = {0, 0, 0, 0};
      for (const TContributor& e : P.Horizontal[static_cast<std::size_t>(x)]) {
        const std::int32_t* s = &sums[4 * static_cast<std::size_t>(e.SourceIndex - P.First)];
        for (int k = 0; k < 4; ++k) {
          // A 32-bit product, sign-extended into the accumulator.
          const auto product = static_cast<std::int32_t>(static_cast<std::int64_t>(e.Weight) * s[k]);
          acc[k] += product;
        }
      }
      std::uint8_t* pixel = out + 4 * x;
      pixel[0] = ClampShift(acc[1]);
      pixel[1] = ClampShift(acc[2]);
      pixel[2] = ClampShift(acc[3]);
      pixel[3] = ClampShift(acc[0]);
      if (maskRow) std::memset(maskRow + 4 * x, pixel[3], 4);
    }
  }
}

// Largest sum of absolute weights over the clusters of a table.
std::int64_t LargestAbsoluteSum(const TMappingTable& Table) {
  std::int64_t largest = 0;
  for (const TCluster& cluster : Table) {
    std::int64_t sum = 0;
    for (const TContributor& e : cluster) sum += std::llabs(e.Weight);
    largest = std::max(largest, sum);
  }
  return largest;
}

typedef std::int32_t V4 __attribute__((vector_size(16)));
typedef std::int32_t V8 __attribute__((vector_size(32)));
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint8_t Bytes32 __attribute__((vector_size(32)));

// The loops come in two builds: the baseline one, on the compiler's generic
// vectors, and one for AVX2 that sums the source rows with vpmaddwd. Which
// runs is chosen once (PixelLoopPath in the header).
#if defined(__x86_64__) && defined(__GNUC__)
#define LUCENTA_AVX2_LOOPS 1
#define LUCENTA_AVX2 __attribute__((target("avx2")))
#else
#define LUCENTA_AVX2_LOOPS 0
#endif
// Bodies shared by both builds: each inlines its own copy.
#define LUCENTA_INLINE __attribute__((always_inline)) inline

// The source rows of one destination row: pointers to column First of each
// row of the vertical cluster, with their weights; for the AVX2 pass also
// in pairs (PairUp).
struct TRowTaps {
  std::vector<const std::uint8_t*> Rows;
  std::vector<std::int32_t> Weights;
  std::vector<const std::uint8_t*> PairRows;  // two per pair
  std::vector<std::int32_t> PairWeights;      // one per pair: the first row's weight in the low 16 bits
};

// Baseline vertical pass. Adds the weighted bytes of Rows source rows
// (all four channels in byte order) to the column sums, or stores them when
// Start: one pass over the sums for up to four rows.
template <int Rows>
LUCENTA_INLINE void AccumulateRowsOf(std::int32_t* __restrict Sums, const std::uint8_t* const* Row,
                                     const std::int32_t* Weight, int Count, bool Start) {
  const std::uint8_t* __restrict r0 = Row[0];
  const std::uint8_t* __restrict r1 = Row[Rows > 1 ? 1 : 0];
  const std::uint8_t* __restrict r2 = Row[Rows > 2 ? 2 : 0];
  const std::uint8_t* __restrict r3 = Row[Rows > 3 ? 3 : 0];
  const std::int32_t w0 = Weight[0], w1 = Rows > 1 ? Weight[1] : 0, w2 = Rows > 2 ? Weight[2] : 0,
                     w3 = Rows > 3 ? Weight[3] : 0;
  auto weighted = [&](int K) {
    std::int32_t sum = w0 * r0[K];
    if constexpr (Rows > 1) sum += w1 * r1[K];
    if constexpr (Rows > 2) sum += w2 * r2[K];
    if constexpr (Rows > 3) sum += w3 * r3[K];
    return sum;
  };
  if (Start) {
    for (int k = 0; k < Count; ++k) Sums[k] = weighted(k);
  } else {
    for (int k = 0; k < Count; ++k) Sums[k] += weighted(k);
  }
}

void VerticalPlain(std::int32_t* __restrict Sums, const TRowTaps& Taps, int Count) {
  const int taps = static_cast<int>(Taps.Rows.size());
  for (int j = 0; j < taps; j += 4) {
    const std::uint8_t* const* row = Taps.Rows.data() + j;
    const std::int32_t* weight = Taps.Weights.data() + j;
    switch (std::min(4, taps - j)) {
      case 4: AccumulateRowsOf<4>(Sums, row, weight, Count, j == 0); break;
      case 3: AccumulateRowsOf<3>(Sums, row, weight, Count, j == 0); break;
      case 2: AccumulateRowsOf<2>(Sums, row, weight, Count, j == 0); break;
      default: AccumulateRowsOf<1>(Sums, row, weight, Count, j == 0); break;
    }
  }
}

#if LUCENTA_AVX2_LOOPS

// AVX2 vertical pass: two source rows at a time, their bytes interleaved and
// widened to 16 bits, so that one vpmaddwd forms wA x a + wB x b for eight
// bytes. Exact: the weights fit 16 bits (the caller checks) and a pair's sum
// is bounded like every partial sum. Eight pixels (32 sums) stay in
// registers over all the rows, so the sums are written once per row. An
// odd row pairs with itself at weight 0.
void PairUp(TRowTaps& Taps) {
  const std::size_t taps = Taps.Rows.size();
  Taps.PairRows.clear();
  Taps.PairWeights.clear();
  for (std::size_t a = 0; a < taps; a += 2) {
    const std::size_t b = std::min(a + 1, taps - 1);
    const std::int32_t wb = b == a ? 0 : Taps.Weights[b];
    Taps.PairRows.push_back(Taps.Rows[a]);
    Taps.PairRows.push_back(Taps.Rows[b]);
    Taps.PairWeights.push_back(
        static_cast<std::int32_t>((static_cast<std::uint32_t>(Taps.Weights[a]) & 0xFFFFu) | static_cast<std::uint32_t>(wb) << 16));
  }
}

LUCENTA_AVX2 void VerticalAvx2(std::int32_t* __restrict Sums, const TRowTaps& Taps, int Count) {
  const int pairs = static_cast<int>(Taps.PairWeights.size());
  const std::uint8_t* const* rowOf = Taps.PairRows.data();
  const std::int32_t* weightOf = Taps.PairWeights.data();
  const __m256i zero = _mm256_setzero_si256();
  int k = 0;
  for (; k + 32 <= Count; k += 32) {
    // s0: bytes 0..3 and 16..19 of the 32, s1: 4..7 and 20..23, s2: 8..11
    // and 24..27, s3: 12..15 and 28..31 (vpunpck works within 16-byte halves).
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowOf[2 * p] + k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowOf[2 * p + 1] + k));
      const __m256i w = _mm256_set1_epi32(weightOf[p]);
      const __m256i low = _mm256_unpacklo_epi8(a, b), high = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), w));
    }
    __m256i* out = reinterpret_cast<__m256i*>(Sums + k);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(s0, s1, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(s2, s3, 0x20));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(s0, s1, 0x31));
    _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(s2, s3, 0x31));
  }
  // The last pixels (fewer than eight), byte by byte.
  for (; k < Count; ++k) {
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < Taps.Rows.size(); ++j) sum += Taps.Weights[j] * Taps.Rows[j][k];
    Sums[k] = sum;
  }
}

#endif

// The horizontal table laid out for the pixel loop. Every cluster becomes a
// run of consecutive source columns from its first one: entries that name
// the same column (the clamped ones at the edges) are merged by adding
// their weights, which changes no sum, and every run is padded with weight
// 0 to the same even length. Two taps of a pixel are then one 32-byte load
// of column sums (two columns, four channels each) times one weight vector
// (the first tap's weight in lanes 0..3, the second's in 4..7).
struct THorizontalPlan {
  int Taps = 0;                          // even
  std::vector<std::int32_t> Starts;      // per destination pixel: its first column's offset in the sums
  std::vector<std::int32_t> Weights;     // per destination pixel: 4 x Taps (the weight vectors)
};

THorizontalPlan PlanHorizontal(const TMappingTable& Table, int First) {
  THorizontalPlan plan;
  for (const TCluster& cluster : Table)
    plan.Taps = std::max(plan.Taps, cluster.back().SourceIndex - cluster.front().SourceIndex + 1);
  plan.Taps += plan.Taps % 2;
  const std::size_t taps = static_cast<std::size_t>(plan.Taps);
  plan.Starts.reserve(Table.size());
  plan.Weights.assign(Table.size() * taps * 4, 0);
  std::vector<std::int32_t> run(taps);
  std::int32_t* vectors = plan.Weights.data();
  for (const TCluster& cluster : Table) {
    const int start = cluster.front().SourceIndex;
    plan.Starts.push_back(4 * (start - First));
    std::fill(run.begin(), run.end(), 0);
    for (const TContributor& e : cluster) run[static_cast<std::size_t>(e.SourceIndex - start)] += e.Weight;
    for (std::size_t j = 0; j < taps; ++j, vectors += 4) std::fill(vectors, vectors + 4, run[j]);
  }
  return plan;
}

// Clamps sums to 0..255*65536; bits 16..23, the result, are then byte 2 of
// each lane. (By reference: a 32-byte vector passed by value would depend
// on the build's instruction set.)
template <typename V>
LUCENTA_INLINE void Clamp(V& Acc) {
  const V zero = {}, top = zero + static_cast<std::int32_t>(kMaxValue);
  Acc = Acc < zero ? zero : Acc;
  Acc = Acc > top ? top : Acc;
}

// The weighted sum of one destination pixel's run, two taps a step: lanes
// 0..3 and 4..7 hold two partial sums of the four channels.
template <int Pairs>
LUCENTA_INLINE void RunSum(V8& Acc, const std::int32_t* __restrict Sums, const std::int32_t* __restrict Weights,
                           int PairCount) {
  const int pairs = Pairs > 0 ? Pairs : PairCount;
  for (int m = 0; m < pairs; ++m) {
    V8 s, w;
    // (memcpy: nothing here is aligned to 32 bytes.)
    std::memcpy(&s, Sums + 8 * m, sizeof s);
    std::memcpy(&w, Weights + 8 * m, sizeof w);
    Acc += s * w;
  }
}

// Destination pixels of one row, two at a time (a lone last one by itself):
// each sums its run, the two halves of its vector are added, and bits
// 16..23 of the clamped sums are its bytes. Pairs = 0: Plan.Taps / 2 at run
// time.
template <int Pairs, bool WithMask>
LUCENTA_INLINE void HorizontalPixels(const std::int32_t* __restrict Sums, const THorizontalPlan& Plan, int Width,
                                     std::uint8_t* __restrict Out, std::uint8_t* __restrict MaskRow) {
  const int pairs = Pairs > 0 ? Pairs : Plan.Taps / 2;
  const std::int32_t* starts = Plan.Starts.data();
  const std::int32_t* weights = Plan.Weights.data();
  const std::size_t perPixel = 8 * static_cast<std::size_t>(pairs);
  int x = 0;
  for (; x + 2 <= Width; x += 2, weights += 2 * perPixel) {
    V8 a = {}, b = {};
    RunSum<Pairs>(a, Sums + starts[x], weights, pairs);
    RunSum<Pairs>(b, Sums + starts[x + 1], weights + perPixel, pairs);
    V8 acc = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    Clamp(acc);
    Bytes32 bytes;
    std::memcpy(&bytes, &acc, sizeof bytes);
    // Each half: its pixel's bytes in lane 0 and the alpha in lanes 1..2;
    // then lanes 0 of both halves side by side, then lanes 1 (the mask).
    bytes = __builtin_shufflevector(bytes, bytes, 2, 6, 10, 14, 14, 14, 14, 14, 2, 6, 10, 14, 14, 14, 14, 14,  //
                                    18, 22, 26, 30, 30, 30, 30, 30, 18, 22, 26, 30, 30, 30, 30, 30);
    V8 words;
    std::memcpy(&words, &bytes, sizeof words);
    words = __builtin_shufflevector(words, words, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(Out + 4 * x, &words, 8);
    if constexpr (WithMask) std::memcpy(MaskRow + 4 * x, reinterpret_cast<const std::uint8_t*>(&words) + 8, 8);
  }
  if (x < Width) {
    V8 a = {};
    RunSum<Pairs>(a, Sums + starts[x], weights, pairs);
    V4 acc = __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
    Clamp(acc);
    Bytes16 bytes;
    std::memcpy(&bytes, &acc, sizeof bytes);
    bytes = __builtin_shufflevector(bytes, bytes, 2, 6, 10, 14, 14, 14, 14, 14, 2, 6, 10, 14, 14, 14, 14, 14);
    std::memcpy(Out + 4 * x, &bytes, 4);
    // Bytes 3..6 all hold the alpha: the mask pixel.
    if constexpr (WithMask) std::memcpy(MaskRow + 4 * x, reinterpret_cast<const std::uint8_t*>(&bytes) + 3, 4);
  }
}

template <int Pairs>
LUCENTA_INLINE void HorizontalRow(const std::int32_t* Sums, const THorizontalPlan& Plan, int Width,
                                  std::uint8_t* Out, std::uint8_t* MaskRow) {
  if (MaskRow)
    HorizontalPixels<Pairs, true>(Sums, Plan, Width, Out, MaskRow);
  else
    HorizontalPixels<Pairs, false>(Sums, Plan, Width, Out, MaskRow);
}

// The common run lengths get loops the compiler unrolls.
LUCENTA_INLINE void HorizontalPass(const std::int32_t* Sums, const THorizontalPlan& Plan, int Width,
                                   std::uint8_t* Out, std::uint8_t* MaskRow) {
  switch (Plan.Taps / 2) {
    case 1: HorizontalRow<1>(Sums, Plan, Width, Out, MaskRow); break;
    case 2: HorizontalRow<2>(Sums, Plan, Width, Out, MaskRow); break;
    case 3: HorizontalRow<3>(Sums, Plan, Width, Out, MaskRow); break;
    case 4: HorizontalRow<4>(Sums, Plan, Width, Out, MaskRow); break;
    case 5: HorizontalRow<5>(Sums, Plan, Width, Out, MaskRow); break;
    case 6: HorizontalRow<6>(Sums, Plan, Width, Out, MaskRow); break;
    case 7: HorizontalRow<7>(Sums, Plan, Width, Out, MaskRow); break;
    default: HorizontalRow<0>(Sums, Plan, Width, Out, MaskRow); break;
  }
}

void HorizontalPlain(const std::int32_t* Sums, const THorizontalPlan& Plan, int Width, std::uint8_t* Out,
                     std::uint8_t* MaskRow) {
  HorizontalPass(Sums, Plan, Width, Out, MaskRow);
}

#if LUCENTA_AVX2_LOOPS
LUCENTA_AVX2 void HorizontalAvx2(const std::int32_t* Sums, const THorizontalPlan& Plan, int Width, std::uint8_t* Out,
                                 std::uint8_t* MaskRow) {
  HorizontalPass(Sums, Plan, Width, Out, MaskRow);
}
#endif

void FastLoops(const TBitmap& Source, TBitmap& Dest, TBitmap* Mask, const TPreparedResample& P) {
  const int columns = P.Last - P.First + 1;
  const THorizontalPlan plan = PlanHorizontal(P.Horizontal, P.First);
  // Per source column: blue, green, red, alpha (byte order); a run that
  // starts near the last column reads on into padding of zeros (weight 0).
  std::vector<std::int32_t> sums((static_cast<std::size_t>(columns) + static_cast<std::size_t>(plan.Taps)) * 4);
  bool avx2 = false;
#if LUCENTA_AVX2_LOOPS
  // vpmaddwd takes 16-bit weights; the tables never come near that bound.
  avx2 = PixelLoopPath() == TPixelLoopPath::Avx2;
  for (const TCluster& cluster : P.Vertical)
    for (const TContributor& e : cluster)
      if (e.Weight < std::numeric_limits<std::int16_t>::min() || e.Weight > std::numeric_limits<std::int16_t>::max())
        avx2 = false;
#endif
  TRowTaps taps;
  const int dw = Dest.Width(), dh = Dest.Height();
  for (int y = 0; y < dh; ++y) {
    taps.Rows.clear();
    taps.Weights.clear();
    for (const TContributor& e : P.Vertical[static_cast<std::size_t>(y)]) {
      taps.Rows.push_back(Source.Scanline(e.SourceIndex) + 4 * P.First);
      taps.Weights.push_back(e.Weight);
    }
    std::uint8_t* out = Dest.Scanline(y);
    std::uint8_t* maskRow = Mask ? Mask->Scanline(y) : nullptr;
#if LUCENTA_AVX2_LOOPS
    if (avx2) {
      PairUp(taps);
      VerticalAvx2(sums.data(), taps, columns * 4);
      HorizontalAvx2(sums.data(), plan, dw, out, maskRow);
      continue;
    }
#endif
    VerticalPlain(sums.data(), taps, columns * 4);
    HorizontalPlain(sums.data(), plan, dw, out, maskRow);
  }
}

}  // namespace

void ResampleBitmapReference(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter) {
  TPreparedResample prepared;
  if (Prepare(Source, Dest, Mask, Filter, prepared)) ReferenceLoops(Source, Dest, Mask, prepared);
}

void ResampleBitmap(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter) {
  TPreparedResample prepared;
  if (!Prepare(Source, Dest, Mask, Filter, prepared)) return;
  // 32-bit accumulation is exact when the largest possible accumulator,
  // 255 x (sum of |vertical weights|) x (sum of |horizontal weights|), fits.
  const std::int64_t bound =
      255 * LargestAbsoluteSum(prepared.Vertical) * LargestAbsoluteSum(prepared.Horizontal);
  if (bound <= std::numeric_limits<std::int32_t>::max())
    FastLoops(Source, Dest, Mask, prepared);
  else
    ReferenceLoops(Source, Dest, Mask, prepared);
}

}  // namespace UBmpTools
