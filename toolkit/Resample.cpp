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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LUCENTA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUCENTA_CLONES
#endif
// Bodies shared by the clones: each clone inlines its own copy.
#define LUCENTA_INLINE __attribute__((always_inline)) inline

// Adds the weighted bytes of Rows source rows (columns First..Last, all
// four channels in byte order) to the column sums, or stores them when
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

LUCENTA_CLONES void AccumulateRows(std::int32_t* __restrict Sums, const std::uint8_t* const* Row,
                                   const std::int32_t* Weight, int Rows, int Count, bool Start) {
  switch (Rows) {
    case 4: AccumulateRowsOf<4>(Sums, Row, Weight, Count, Start); break;
    case 3: AccumulateRowsOf<3>(Sums, Row, Weight, Count, Start); break;
    case 2: AccumulateRowsOf<2>(Sums, Row, Weight, Count, Start); break;
    default: AccumulateRowsOf<1>(Sums, Row, Weight, Count, Start); break;
  }
}

// The horizontal table laid out for the pixel loop: every cluster padded to
// the same number of taps (a padding tap weighs 0 and reads the cluster's
// first column, adding nothing), columns given as offsets into the row of
// column sums. Destination pixels go in pairs, so each pair's weights are
// kept ready as one vector per tap: the first pixel's weight in lanes 0..3,
// the second's in lanes 4..7 (a lone last pixel pairs with weights 0).
struct THorizontalPlan {
  int Taps = 0;
  std::vector<std::int32_t> Offsets;      // Taps per destination pixel
  std::vector<std::int32_t> Weights;      // Taps per destination pixel
  std::vector<std::int32_t> PairWeights;  // 8 x Taps per pair of destination pixels
};

THorizontalPlan PlanHorizontal(const TMappingTable& Table, int First) {
  THorizontalPlan plan;
  for (const TCluster& cluster : Table) plan.Taps = std::max(plan.Taps, static_cast<int>(cluster.size()));
  const std::size_t width = Table.size(), taps = static_cast<std::size_t>(plan.Taps);
  plan.Offsets.reserve(width * taps);
  plan.Weights.reserve(width * taps);
  for (const TCluster& cluster : Table) {
    for (std::size_t j = 0; j < taps; ++j) {
      const bool real = j < cluster.size();
      const TContributor& e = cluster[real ? j : 0];
      plan.Offsets.push_back(4 * (e.SourceIndex - First));
      plan.Weights.push_back(real ? e.Weight : 0);
    }
  }
  plan.PairWeights.resize((width + 1) / 2 * taps * 8);
  for (std::size_t x = 0; x < width; ++x)
    for (std::size_t j = 0; j < taps; ++j)
      for (std::size_t k = 0; k < 4; ++k)
        plan.PairWeights[(x / 2 * taps + j) * 8 + 4 * (x % 2) + k] = plan.Weights[x * taps + j];
  return plan;
}

// Clamps sums to 0..255*65536; bits 16..23, the result, are then byte 2 of
// each lane. (By reference: a 32-byte vector passed by value would depend
// on the clone's instruction set.)
template <typename V>
LUCENTA_INLINE void Clamp(V& Acc) {
  const V zero = {}, top = zero + static_cast<std::int32_t>(kMaxValue);
  Acc = Acc < zero ? zero : Acc;
  Acc = Acc > top ? top : Acc;
}

// Destination pixels of one row: each sums its taps' column sums (all four
// channels at once) and keeps bits 16..23 of the clamped sums. Two pixels
// share a 32-byte vector, a lone last one goes by itself. Taps = 0:
// Plan.Taps at run time.
template <int Taps, bool WithMask>
LUCENTA_INLINE void HorizontalPixels(const std::int32_t* __restrict Sums, const THorizontalPlan& Plan,
                                     int Width, std::uint8_t* __restrict Out, std::uint8_t* __restrict MaskRow) {
  const int taps = Taps > 0 ? Taps : Plan.Taps;
  const std::int32_t* offsets = Plan.Offsets.data();
  // (Vectors are read with memcpy: nothing here is aligned to 32 bytes.)
  const std::int32_t* weights = Plan.PairWeights.data();
  int x = 0;
  for (; x + 2 <= Width; x += 2, offsets += 2 * taps, weights += 8 * taps) {
    V8 acc = {};
    for (int j = 0; j < taps; ++j) {
      V4 first, second;
      V8 weight;
      std::memcpy(&first, Sums + offsets[j], sizeof first);
      std::memcpy(&second, Sums + offsets[taps + j], sizeof second);
      std::memcpy(&weight, weights + 8 * j, sizeof weight);
      acc += weight * __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7);
    }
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
    const std::int32_t* weight = Plan.Weights.data() + static_cast<std::size_t>(x) * taps;
    V4 acc = {};
    for (int j = 0; j < taps; ++j) {
      V4 s;
      std::memcpy(&s, Sums + offsets[j], sizeof s);
      acc += weight[j] * s;
    }
    Clamp(acc);
    Bytes16 bytes;
    std::memcpy(&bytes, &acc, sizeof bytes);
    bytes = __builtin_shufflevector(bytes, bytes, 2, 6, 10, 14, 14, 14, 14, 14, 2, 6, 10, 14, 14, 14, 14, 14);
    std::memcpy(Out + 4 * x, &bytes, 4);
    // Bytes 3..6 all hold the alpha: the mask pixel.
    if constexpr (WithMask) std::memcpy(MaskRow + 4 * x, reinterpret_cast<const std::uint8_t*>(&bytes) + 3, 4);
  }
}

template <int Taps>
LUCENTA_INLINE void HorizontalRow(const std::int32_t* Sums, const THorizontalPlan& Plan, int Width,
                                  std::uint8_t* Out, std::uint8_t* MaskRow) {
  if (MaskRow)
    HorizontalPixels<Taps, true>(Sums, Plan, Width, Out, MaskRow);
  else
    HorizontalPixels<Taps, false>(Sums, Plan, Width, Out, MaskRow);
}

// The common tap counts get loops the compiler unrolls.
LUCENTA_CLONES void HorizontalPass(const std::int32_t* __restrict Sums, const THorizontalPlan& Plan,
                                   int Width, std::uint8_t* __restrict Out, std::uint8_t* __restrict MaskRow) {
  switch (Plan.Taps) {
    case 1: HorizontalRow<1>(Sums, Plan, Width, Out, MaskRow); break;
    case 2: HorizontalRow<2>(Sums, Plan, Width, Out, MaskRow); break;
    case 3: HorizontalRow<3>(Sums, Plan, Width, Out, MaskRow); break;
    case 4: HorizontalRow<4>(Sums, Plan, Width, Out, MaskRow); break;
    case 5: HorizontalRow<5>(Sums, Plan, Width, Out, MaskRow); break;
    case 6: HorizontalRow<6>(Sums, Plan, Width, Out, MaskRow); break;
    case 7: HorizontalRow<7>(Sums, Plan, Width, Out, MaskRow); break;
    case 8: HorizontalRow<8>(Sums, Plan, Width, Out, MaskRow); break;
    default: HorizontalRow<0>(Sums, Plan, Width, Out, MaskRow); break;
  }
}

void FastLoops(const TBitmap& Source, TBitmap& Dest, TBitmap* Mask, const TPreparedResample& P) {
  const int columns = P.Last - P.First + 1;
  // Per source column: blue, green, red, alpha (byte order).
  std::vector<std::int32_t> sums(static_cast<std::size_t>(columns) * 4);
  const THorizontalPlan plan = PlanHorizontal(P.Horizontal, P.First);
  const int dw = Dest.Width(), dh = Dest.Height();
  for (int y = 0; y < dh; ++y) {
    const TCluster& cluster = P.Vertical[static_cast<std::size_t>(y)];
    const int taps = static_cast<int>(cluster.size());
    for (int j = 0; j < taps; j += 4) {
      const int rows = std::min(4, taps - j);
      const std::uint8_t* row[4];
      std::int32_t weight[4];
      for (int n = 0; n < rows; ++n) {
        row[n] = Source.Scanline(cluster[static_cast<std::size_t>(j + n)].SourceIndex) + 4 * P.First;
        weight[n] = cluster[static_cast<std::size_t>(j + n)].Weight;
      }
      AccumulateRows(sums.data(), row, weight, rows, columns * 4, j == 0);
    }
    HorizontalPass(sums.data(), plan, dw, Dest.Scanline(y), Mask ? Mask->Scanline(y) : nullptr);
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
