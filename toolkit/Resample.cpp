// The two-pass resampler.
//
// Both routines share the preparation (conversions, filter choice, tables)
// and differ only in the pixel loops. The reference loops follow the
// arithmetic literally: 32-bit products and column sums, 64-bit
// accumulators, one channel at a time. The fast loops keep the four channels
// of a pixel together in one vector and accumulate in 32 bits when the
// tables prove that no sum can leave the 32-bit range (nor can any partial
// sum, each being bounded by the same weights). Integer sums do not depend
// on their order, nor on the order of the two passes, so every loop below
// gives the reference's bytes.
//
// The fast loops come in two builds (PixelLoopPath): the plain one, on the
// compiler's generic vectors, and one for AVX2 whose byte pass multiplies
// bytes by 16-bit weights with vpmaddwd, two taps per 32-bit lane. The
// AVX2 build does either pass first (the horizontal one first over whole
// rows or in strips of columns), whichever a cost model finds cheapest: the work of
// each way counted from the two tables (taps times rows times columns of
// each pass, and the bytes that come from beyond the caches) times
// constants measured per unit of work (WorkOf).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "FlatTables.h"
#include "ResampleOrder.h"
#include "VectorTypes.h"
#include "toolkit/ResampleBands.h"
#include "toolkit/UBmpTools.h"

#if LUCENTA_AVX2_BUILD
#include <immintrin.h>
#endif

namespace UBmpTools {

using Graphics::EGraphicsError;
using Graphics::pf32bit;

namespace {

constexpr std::int64_t kMaxValue = 0xFF0000;  // 255 in units of 1/65536

struct TPreparedResample {
  TFlatTable Horizontal, Vertical;
  int First = 0, Last = -1;  // source columns that any destination column uses
};

// The entries of cluster i of a flat table.
struct TEntries {
  const TContributor *Begin, *End;
  const TContributor* begin() const { return Begin; }
  const TContributor* end() const { return End; }
};

TEntries Cluster(const TFlatTable& table, std::size_t i) {
  const TContributor* entries = table.Entries.data();
  return {entries + (i == 0 ? 0 : table.Ends[i - 1]), entries + table.Ends[i]};
}

// The bitmaps' checks and formats, shared by both loops; the filter that
// rfAuto stands for.
TResampleFilter PrepareBitmaps(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter) {
  if (&source == &dest || mask == &source || mask == &dest)
    throw EGraphicsError("ResampleBitmap needs three different bitmaps");
  if (mask) {
    mask->SetWidth(dest.Width());
    mask->SetHeight(dest.Height());
    mask->SetPixelFormat(pf32bit);
  }
  source.SetPixelFormat(pf32bit);
  dest.SetPixelFormat(pf32bit);
  if (filter == rfAuto) filter = dest.Width() < source.Width() ? rfLanczos3 : rfTriangle;
  return filter;
}

// The flat tables, for the reference loops; false when a size is below 1
// and there is nothing to write.
bool Prepare(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter, TPreparedResample& p) {
  filter = PrepareBitmaps(source, dest, mask, filter);
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  BuildFlatTable(dw, sw, filter, 0, dw, CenteredSampling, p.Horizontal);
  BuildFlatTable(dh, sh, filter, 0, dh, CenteredSampling, p.Vertical);
  if (p.Horizontal.Ends.empty() || p.Vertical.Ends.empty()) return false;
  p.First = p.Horizontal.Entries.front().SourceIndex;
  p.Last = p.Horizontal.Entries.back().SourceIndex;
  return true;
}

inline std::uint8_t ClampShift(std::int64_t acc) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(acc, 0, kMaxValue) >> 16);
}

void ReferenceLoops(const TBitmap& source, TBitmap& dest, TBitmap* mask, const TPreparedResample& p) {
  const int columns = p.Last - p.First + 1;
  // Per source column: alpha, blue, green, red.
  std::vector<std::int32_t> sums(static_cast<std::size_t>(columns) * 4);
  static constexpr int kByteOfSum[4] = {3, 0, 1, 2};
  const int dw = dest.Width(), dh = dest.Height();
  for (int y = 0; y < dh; ++y) {
    std::fill(sums.begin(), sums.end(), 0);
    for (const TContributor& e : Cluster(p.Vertical, static_cast<std::size_t>(y))) {
      const std::uint8_t* row = source.Scanline(e.SourceIndex);
      for (int c = 0; c < columns; ++c) {
        const std::uint8_t* pixel = row + 4 * (p.First + c);
        for (int k = 0; k < 4; ++k) sums[4 * c + k] += e.Weight * pixel[kByteOfSum[k]];
      }
    }
    std::uint8_t* out = dest.Scanline(y);
    std::uint8_t* maskRow = mask ? mask->Scanline(y) : nullptr;
    for (int x = 0; x < dw; ++x) {
      std::int64_t acc[4] = {0, 0, 0, 0};
      for (const TContributor& e : Cluster(p.Horizontal, static_cast<std::size_t>(x))) {
        const std::int32_t* s = &sums[4 * static_cast<std::size_t>(e.SourceIndex - p.First)];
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

using namespace ToolkitVectors;

bool FitsInt16(std::int32_t w) {
  return w >= std::numeric_limits<std::int16_t>::min() && w <= std::numeric_limits<std::int16_t>::max();
}

}  // namespace

void MakeRuns(const TFlatTable& table, TRuns& runs) {
  const std::size_t count = table.Ends.size();
  runs.Longest = 0;
  runs.Starts.resize(count);
  runs.Offsets.resize(count + 1);
  std::int32_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TEntries cluster = Cluster(table, i);
    runs.Starts[i] = cluster.Begin->SourceIndex;
    runs.Offsets[i] = total;
    const int length = cluster.End[-1].SourceIndex - cluster.Begin->SourceIndex + 1;
    runs.Longest = std::max(runs.Longest, length);
    total += length;
  }
  runs.Offsets[count] = total;
  runs.Weights.assign(static_cast<std::size_t>(total), 0);
  runs.LargestAbsoluteSum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int32_t* run = runs.Weights.data() + runs.Offsets[i];
    std::int64_t sum = 0;
    for (const TContributor& e : Cluster(table, i)) {
      run[e.SourceIndex - runs.Starts[i]] += e.Weight;
      sum += std::llabs(e.Weight);
    }
    runs.LargestAbsoluteSum = std::max(runs.LargestAbsoluteSum, sum);
  }
  runs.FitInt16 = std::all_of(runs.Weights.begin(), runs.Weights.end(), FitsInt16);
}

namespace {

// ---------------------------------------------------------------------------
// Vertical pass first: for each destination row, its source rows are summed
// into one row of column sums, which the horizontal pass then combines.

// The source rows of one destination row (pointers to column first) with
// their weights, rows of merged weight 0 left out (a run's weights add up
// to 256, so some row always stays); for the AVX2 pass also in pairs, the
// first row's weight in the low 16 bits of a pair's weight and 0 for the
// partner of an odd last row.
struct TRowTaps {
  std::vector<const std::uint8_t*> Rows;
  std::vector<std::int32_t> Weights;
  std::vector<const std::uint8_t*> PairRows;
  std::vector<std::int32_t> PairWeights;
};

void GatherRows(const TBitmap& source, const TRuns& runs, std::size_t row, int first, TRowTaps& taps) {
  const std::int32_t* run = runs.Of(row);
  taps.Rows.clear();
  taps.Weights.clear();
  for (int j = 0; j < runs.Length(row); ++j)
    if (run[j] != 0) {
      taps.Rows.push_back(source.Scanline(runs.Starts[row] + j) + 4 * first);
      taps.Weights.push_back(run[j]);
    }
}

void PairUp(TRowTaps& taps) {
  const std::size_t count = taps.Rows.size();
  taps.PairRows.clear();
  taps.PairWeights.clear();
  for (std::size_t a = 0; a < count; a += 2) {
    const std::size_t b = std::min(a + 1, count - 1);
    const std::uint32_t wb = b == a ? 0 : static_cast<std::uint32_t>(taps.Weights[b]);
    taps.PairRows.push_back(taps.Rows[a]);
    taps.PairRows.push_back(taps.Rows[b]);
    taps.PairWeights.push_back(
        static_cast<std::int32_t>((static_cast<std::uint32_t>(taps.Weights[a]) & 0xFFFFu) | wb << 16));
  }
}

// Plain vertical pass: the weighted bytes of up to four rows (all four
// channels in byte order) added to the column sums, or stored when start.
template <int Rows>
LUCENTA_INLINE void AccumulateRowsOf(std::int32_t* __restrict sums, const std::uint8_t* const* row,
                                     const std::int32_t* weight, int count, bool start) {
  const std::uint8_t* __restrict r0 = row[0];
  const std::uint8_t* __restrict r1 = row[Rows > 1 ? 1 : 0];
  const std::uint8_t* __restrict r2 = row[Rows > 2 ? 2 : 0];
  const std::uint8_t* __restrict r3 = row[Rows > 3 ? 3 : 0];
  const std::int32_t w0 = weight[0], w1 = Rows > 1 ? weight[1] : 0, w2 = Rows > 2 ? weight[2] : 0,
                     w3 = Rows > 3 ? weight[3] : 0;
  auto weighted = [&](int k) {
    std::int32_t sum = w0 * r0[k];
    if constexpr (Rows > 1) sum += w1 * r1[k];
    if constexpr (Rows > 2) sum += w2 * r2[k];
    if constexpr (Rows > 3) sum += w3 * r3[k];
    return sum;
  };
  if (start) {
    for (int k = 0; k < count; ++k) sums[k] = weighted(k);
  } else {
    for (int k = 0; k < count; ++k) sums[k] += weighted(k);
  }
}

void VerticalPlain(std::int32_t* __restrict sums, const TRowTaps& taps, int count) {
  const int rowCount = static_cast<int>(taps.Rows.size());
  for (int j = 0; j < rowCount; j += 4) {
    const std::uint8_t* const* row = taps.Rows.data() + j;
    const std::int32_t* weight = taps.Weights.data() + j;
    switch (std::min(4, rowCount - j)) {
      case 4:
        AccumulateRowsOf<4>(sums, row, weight, count, j == 0);
        break;
      case 3:
        AccumulateRowsOf<3>(sums, row, weight, count, j == 0);
        break;
      case 2:
        AccumulateRowsOf<2>(sums, row, weight, count, j == 0);
        break;
      default:
        AccumulateRowsOf<1>(sums, row, weight, count, j == 0);
        break;
    }
  }
}

constexpr int kPairsAtOnce = 6;  // see VerticalAvx2

#if LUCENTA_AVX2_BUILD

// AVX2 vertical pass: two rows at a time, their bytes interleaved and
// widened to 16 bits, so that one vpmaddwd forms wA x a + wB x b for eight
// bytes. Eight pixels (32 sums) stay in registers over up to kPairsAtOnce
// pairs of rows; a longer cluster (a strong reduction) goes over the row of
// sums again for each further group of pairs, so that no more rows are read
// side by side than the processor's prefetchers follow.
LUCENTA_AVX2 void VerticalAvx2(std::int32_t* __restrict sums, const TRowTaps& taps, int count) {
  const int pairs = static_cast<int>(taps.PairWeights.size());
  const __m256i zero = _mm256_setzero_si256();
  const int whole = count / 32 * 32;
  for (int from = 0; from < pairs; from += kPairsAtOnce) {
    const int to = std::min(pairs, from + kPairsAtOnce);
    const std::uint8_t* const* rowOf = taps.PairRows.data();
    const std::int32_t* weightOf = taps.PairWeights.data();
    for (int k = 0; k < whole; k += 32) {
      // s0: bytes 0..3 and 16..19 of the 32, s1: 4..7 and 20..23, s2: 8..11
      // and 24..27, s3: 12..15 and 28..31 (vpunpck works within 16-byte halves).
      __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
      for (int p = from; p < to; ++p) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowOf[2 * p] + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowOf[2 * p + 1] + k));
        const __m256i w = _mm256_set1_epi32(weightOf[p]);
        const __m256i low = _mm256_unpacklo_epi8(a, b), high = _mm256_unpackhi_epi8(a, b);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(low, zero), w));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(low, zero), w));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(high, zero), w));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(high, zero), w));
      }
      __m256i* out = reinterpret_cast<__m256i*>(sums + k);
      __m256i v[4] = {_mm256_permute2x128_si256(s0, s1, 0x20), _mm256_permute2x128_si256(s2, s3, 0x20),
                      _mm256_permute2x128_si256(s0, s1, 0x31), _mm256_permute2x128_si256(s2, s3, 0x31)};
      if (from > 0)
        for (int m = 0; m < 4; ++m) v[m] = _mm256_add_epi32(v[m], _mm256_loadu_si256(out + m));
      for (int m = 0; m < 4; ++m) _mm256_storeu_si256(out + m, v[m]);
    }
  }
  // The last pixels (fewer than eight), byte by byte.
  for (int k = whole; k < count; ++k) {
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < taps.Rows.size(); ++j) sum += taps.Weights[j] * taps.Rows[j][k];
    sums[k] = sum;
  }
}

#endif

// The horizontal table laid out for the column sums: every cluster a run
// (see Run) of pairs of taps, the last pair padded with weight 0. Two taps
// of a pixel are then one 32-byte load of column sums (two columns, four
// channels each) times one weight vector (the first tap's weight in lanes
// 0..3, the second's in lanes 4..7). Where the runs are of much the same
// length they are all padded to the longest, and the loop over the pairs
// is unrolled for the common lengths; where they differ (an enlargement by
// 2 puts every other pixel on a source pixel, where the other taps round to
// 0, and the rest between two, with six taps for lanczos3) each pixel keeps
// its own length.
struct TSumsPlan {
  int Pairs = 0;                      // > 0: every run has this many pairs; 0: Counts says
  std::vector<std::int32_t> Starts;   // per destination pixel: its first column's offset in the sums
  std::vector<std::int32_t> Counts;   // per destination pixel: pairs of taps
  std::vector<std::int32_t> Weights;  // per destination pixel: 8 x its pairs (the weight vectors)
  int Reach = 0;                      // columns read beyond the last one (padding)
};

void PlanSums(const TRuns& runs, int first, TSumsPlan& plan) {
  const std::size_t count = runs.Size();
  const std::size_t longest = static_cast<std::size_t>(runs.Longest + 1) / 2;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += static_cast<std::size_t>(runs.Length(i) + 1) / 2;
  const bool uniform = 4 * total >= 3 * longest * count;
  plan.Pairs = uniform ? static_cast<int>(longest) : 0;
  plan.Starts.resize(count);
  plan.Counts.resize(count);
  plan.Weights.resize(8 * (uniform ? longest * count : total));
  plan.Reach = 0;
  std::int32_t* vectors = plan.Weights.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t* run = runs.Of(i);
    const int length = runs.Length(i);
    const int pairs = uniform ? static_cast<int>(longest) : (length + 1) / 2;
    plan.Starts[i] = 4 * (runs.Starts[i] - first);
    plan.Counts[i] = pairs;
    for (int j = 0; j < 2 * pairs; ++j, vectors += 4) std::fill(vectors, vectors + 4, j < length ? run[j] : 0);
    plan.Reach = std::max(plan.Reach, 2 * pairs - length);
  }
}

// Clamps sums to 0..255*65536; bits 16..23, the result, are then byte 2 of
// each lane. (By reference: a 32-byte vector passed by value would depend
// on the build's instruction set.)
template <typename V>
LUCENTA_INLINE void Clamp(V& acc) {
  const V zero = {}, top = zero + static_cast<std::int32_t>(kMaxValue);
  acc = acc < zero ? zero : acc;
  acc = acc > top ? top : acc;
}

// The weighted sum of one destination pixel's run, two taps a step: lanes
// 0..3 and 4..7 hold two partial sums of the four channels.
template <int Pairs>
LUCENTA_INLINE void RunSum(Integers8& acc, const std::int32_t* __restrict sums, const std::int32_t* __restrict weights,
                           int count) {
  const int pairs = Pairs > 0 ? Pairs : count;
  for (int m = 0; m < pairs; ++m) {
    Integers8 s, w;
    // (memcpy: nothing here is aligned to 32 bytes.)
    std::memcpy(&s, sums + 8 * m, sizeof s);
    std::memcpy(&w, weights + 8 * m, sizeof w);
    acc += s * w;
  }
}

// Destination pixels of one row, two at a time (a lone last one by itself):
// each sums its run, the two halves of its vector are added, and bits
// 16..23 of the clamped sums are its bytes. Pairs = 0: each pixel's count
// at run time.
template <int Pairs, bool WithMask>
LUCENTA_INLINE void SumsToPixels(const std::int32_t* __restrict sums, const TSumsPlan& plan, int width,
                                 std::uint8_t* __restrict out, std::uint8_t* __restrict maskRow) {
  const std::int32_t* starts = plan.Starts.data();
  const std::int32_t* counts = plan.Counts.data();
  const std::int32_t* weights = plan.Weights.data();
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    Integers8 a = {}, b = {};
    const int countA = Pairs > 0 ? Pairs : counts[x], countB = Pairs > 0 ? Pairs : counts[x + 1];
    RunSum<Pairs>(a, sums + starts[x], weights, countA);
    weights += 8 * countA;
    RunSum<Pairs>(b, sums + starts[x + 1], weights, countB);
    weights += 8 * countB;
    Integers8 acc = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11) +
                    __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
    Clamp(acc);
    Bytes32 bytes;
    std::memcpy(&bytes, &acc, sizeof bytes);
    // Each half: its pixel's bytes in lane 0 and the alpha in lanes 1..2;
    // then lanes 0 of both halves side by side, then lanes 1 (the mask).
    bytes = __builtin_shufflevector(bytes, bytes, 2, 6, 10, 14, 14, 14, 14, 14, 2, 6, 10, 14, 14, 14, 14, 14,  //
                                    18, 22, 26, 30, 30, 30, 30, 30, 18, 22, 26, 30, 30, 30, 30, 30);
    Integers8 words;
    std::memcpy(&words, &bytes, sizeof words);
    words = __builtin_shufflevector(words, words, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(out + 4 * x, &words, 8);
    if constexpr (WithMask) std::memcpy(maskRow + 4 * x, reinterpret_cast<const std::uint8_t*>(&words) + 8, 8);
  }
  if (x < width) {
    Integers8 a = {};
    RunSum<Pairs>(a, sums + starts[x], weights, Pairs > 0 ? Pairs : counts[x]);
    Integers4 acc = __builtin_shufflevector(a, a, 0, 1, 2, 3) + __builtin_shufflevector(a, a, 4, 5, 6, 7);
    Clamp(acc);
    Bytes16 bytes;
    std::memcpy(&bytes, &acc, sizeof bytes);
    bytes = __builtin_shufflevector(bytes, bytes, 2, 6, 10, 14, 14, 14, 14, 14, 2, 6, 10, 14, 14, 14, 14, 14);
    std::memcpy(out + 4 * x, &bytes, 4);
    // Bytes 3..6 all hold the alpha: the mask pixel.
    if constexpr (WithMask) std::memcpy(maskRow + 4 * x, reinterpret_cast<const std::uint8_t*>(&bytes) + 3, 4);
  }
}

template <int Pairs>
LUCENTA_INLINE void SumsToRow(const std::int32_t* sums, const TSumsPlan& plan, int width, std::uint8_t* out,
                              std::uint8_t* maskRow) {
  if (maskRow)
    SumsToPixels<Pairs, true>(sums, plan, width, out, maskRow);
  else
    SumsToPixels<Pairs, false>(sums, plan, width, out, maskRow);
}

// The common lengths of uniform runs get loops the compiler unrolls.
LUCENTA_INLINE void HorizontalPassOf(const std::int32_t* sums, const TSumsPlan& plan, int width, std::uint8_t* out,
                                     std::uint8_t* maskRow) {
  switch (plan.Pairs) {
    case 1:
      SumsToRow<1>(sums, plan, width, out, maskRow);
      break;
    case 2:
      SumsToRow<2>(sums, plan, width, out, maskRow);
      break;
    case 3:
      SumsToRow<3>(sums, plan, width, out, maskRow);
      break;
    case 4:
      SumsToRow<4>(sums, plan, width, out, maskRow);
      break;
    case 5:
      SumsToRow<5>(sums, plan, width, out, maskRow);
      break;
    case 6:
      SumsToRow<6>(sums, plan, width, out, maskRow);
      break;
    case 7:
      SumsToRow<7>(sums, plan, width, out, maskRow);
      break;
    default:
      SumsToRow<0>(sums, plan, width, out, maskRow);
      break;
  }
}

void HorizontalPlain(const std::int32_t* sums, const TSumsPlan& plan, int width, std::uint8_t* out,
                     std::uint8_t* maskRow) {
  HorizontalPassOf(sums, plan, width, out, maskRow);
}

#if LUCENTA_AVX2_BUILD
LUCENTA_AVX2 void HorizontalAvx2(const std::int32_t* sums, const TSumsPlan& plan, int width, std::uint8_t* out,
                                 std::uint8_t* maskRow) {
  HorizontalPassOf(sums, plan, width, out, maskRow);
}
#endif

// Avx2: the AVX2 passes, which the caller has checked the vertical weights
// fit (16 bits).
// first .. last: the source columns that any destination column uses.
void ColumnSumsFirst(const TBitmap& source, TBitmap& dest, TBitmap* mask, int first, int last, const TRuns& horizontal,
                     const TRuns& vertical, bool avx2) {
  const int columns = last - first + 1;
  TSumsPlan plan;
  PlanSums(horizontal, first, plan);
  // Per source column: blue, green, red, alpha (byte order); a run that
  // ends near the last column reads on into padding of zeros (weight 0).
  std::vector<std::int32_t> sums((static_cast<std::size_t>(columns) + static_cast<std::size_t>(plan.Reach)) * 4);
  TRowTaps taps;
  const int dw = dest.Width(), dh = dest.Height();
  for (int y = 0; y < dh; ++y) {
    GatherRows(source, vertical, static_cast<std::size_t>(y), first, taps);
    std::uint8_t* out = dest.Scanline(y);
    std::uint8_t* maskRow = mask ? mask->Scanline(y) : nullptr;
#if LUCENTA_AVX2_BUILD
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

#if LUCENTA_AVX2_BUILD

// ---------------------------------------------------------------------------
// Horizontal pass first (AVX2 only): each source row that the vertical table
// names is filtered once, from its bytes, into a ring of rows of destination
// width; each destination row then combines the filtered rows of its
// vertical cluster. Here the byte pass is the horizontal one: with the four
// channels of two source pixels spread into 16-bit pairs, one vpmaddwd forms
// two taps of a pixel for all four channels, so a 256-bit vector takes four.

// The horizontal table for the byte pass: every destination pixel reads
// Groups x 4 consecutive source pixels from Starts (a byte offset into the
// row), with 16 16-bit weights per group: taps 0 and 1 four times over, then
// taps 2 and 3, in the order vpmaddwd pairs them with the spread bytes.
// Runs are padded with weight 0 to the common length; a run that would read
// past the row's end starts earlier, with leading weights 0, unless the row
// is shorter than a run, in which case rows are read from a padded copy.
struct TBytePlan {
  int Groups = 0;
  bool PaddedRows = false;
  std::vector<std::int32_t> Starts;
  std::vector<std::int16_t> Weights;
};

// False when a weight does not fit 16 bits.
bool PlanBytes(const TRuns& runs, int sourceWidth, TBytePlan& plan) {
  if (!runs.FitInt16) return false;
  plan.Groups = (runs.Longest + 3) / 4;
  const int taps = 4 * plan.Groups;
  plan.PaddedRows = taps > sourceWidth;
  plan.Starts.clear();
  plan.Weights.assign(runs.Size() * static_cast<std::size_t>(taps) * 4, 0);
  std::int16_t* out = plan.Weights.data();
  for (std::size_t i = 0; i < runs.Size(); ++i) {
    const std::int32_t* run = runs.Of(i);
    int start = runs.Starts[i], lead = 0;
    if (!plan.PaddedRows && start + taps > sourceWidth) {
      lead = start + taps - sourceWidth;
      start -= lead;
    }
    plan.Starts.push_back(4 * start);
    for (int j = 0; j < runs.Length(i); ++j) {
      // Group t / 4; within it tap t % 4 sits in half (t % 4) / 2, as the
      // first (even t) or second of each pair.
      const std::size_t t = static_cast<std::size_t>(j + lead);
      std::int16_t* group = out + 16 * (t / 4) + 8 * (t % 4 / 2) + t % 2;
      for (int k = 0; k < 4; ++k) group[2 * k] = static_cast<std::int16_t>(run[j]);
    }
    out += 4 * taps;
  }
  return true;
}

// Four taps of a pixel: four source pixels spread into 16-bit pairs times
// their weights.
LUCENTA_AVX2 LUCENTA_INLINE __m256i GroupTaps(const std::uint8_t* pixels, const std::int16_t* weights,
                                              const __m256i& spread) {
  const __m256i four = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)));
  return _mm256_madd_epi16(_mm256_shuffle_epi8(four, spread),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
}

// One destination pixel's taps from its source pixels: the sums of its
// taps 0 and 1 (and 4 and 5, ...) in the low half of acc, of taps 2 and 3
// (...) in the high half, four channels each.
LUCENTA_AVX2 LUCENTA_INLINE void PixelTaps(const std::uint8_t* pixels, const std::int16_t* weights, int groups,
                                           const __m256i& spread, __m256i& acc) {
  // Two sums, even and odd groups, so that a long run is not one chain of
  // dependent additions.
  __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
  int g = 0;
  for (; g + 2 <= groups; g += 2) {
    even = _mm256_add_epi32(even, GroupTaps(pixels + 16 * g, weights + 16 * g, spread));
    odd = _mm256_add_epi32(odd, GroupTaps(pixels + 16 * (g + 1), weights + 16 * (g + 1), spread));
  }
  if (g < groups) even = _mm256_add_epi32(even, GroupTaps(pixels + 16 * g, weights + 16 * g, spread));
  acc = _mm256_add_epi32(even, odd);
}

// Destination pixels from..from+width-1 of one source row: four int32 sums
// (blue, green, red, alpha) each.
template <int Groups>
LUCENTA_AVX2 LUCENTA_INLINE void BytePassOf(const std::uint8_t* row, const TBytePlan& plan, int from, int width,
                                            std::int32_t* __restrict out) {
  const int groups = Groups > 0 ? Groups : plan.Groups;
  // Both halves hold the same four pixels; the low half pairs pixels 0 and
  // 1 channel by channel as 16-bit values, the high half pixels 2 and 3.
  const __m256i spread = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,  //
                                          8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const std::int16_t* weights = plan.Weights.data() + static_cast<std::size_t>(from) * 16 * groups;
  const std::int32_t* starts = plan.Starts.data() + from;
  // Two pixels a step: their halves regrouped, so that one addition and
  // one store finish both.
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    __m256i a, b;
    PixelTaps(row + starts[x], weights + static_cast<std::size_t>(x) * 16 * groups, groups, spread, a);
    PixelTaps(row + starts[x + 1], weights + static_cast<std::size_t>(x + 1) * 16 * groups, groups, spread, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x),
                        _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31)));
  }
  if (x < width) {
    __m256i a;
    PixelTaps(row + starts[x], weights + static_cast<std::size_t>(x) * 16 * groups, groups, spread, a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                     _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
  }
}

LUCENTA_AVX2 void BytePass(const std::uint8_t* row, const TBytePlan& plan, int from, int width, std::int32_t* out) {
  switch (plan.Groups) {
    case 1:
      BytePassOf<1>(row, plan, from, width, out);
      break;
    case 2:
      BytePassOf<2>(row, plan, from, width, out);
      break;
    case 3:
      BytePassOf<3>(row, plan, from, width, out);
      break;
    case 4:
      BytePassOf<4>(row, plan, from, width, out);
      break;
    default:
      BytePassOf<0>(row, plan, from, width, out);
      break;
  }
}

// Clamped to 0..255*65536 and shifted right by 16: the bytes, one per lane.
LUCENTA_AVX2 LUCENTA_INLINE __m256i ClampShift8(__m256i acc) {
  return _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(acc, _mm256_setzero_si256()),
                                            _mm256_set1_epi32(static_cast<std::int32_t>(kMaxValue))),
                           16);
}

// Eight pixels from their sums: a[0] holds pixels 0 and 1, a[1] 2 and 3,
// ...; the packs work within 16-byte halves, leaving pixels 0 2 4 6 |
// 1 3 5 7, which the permutation puts in order. Shifting first and letting
// the packs saturate (to 16 bits signed, then to 0..255) gives the bytes
// that clamping to 0..255*65536 and shifting give: a sum below 0 shifts
// to below 0, one above 255*65536 to 255 or more.
LUCENTA_AVX2 LUCENTA_INLINE void StoreBlock(const __m256i* a, std::uint8_t* out, std::uint8_t* maskRow) {
  const __m256i alphaOfEach = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                               3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i words01 = _mm256_packs_epi32(_mm256_srai_epi32(a[0], 16), _mm256_srai_epi32(a[1], 16));
  const __m256i words23 = _mm256_packs_epi32(_mm256_srai_epi32(a[2], 16), _mm256_srai_epi32(a[3], 16));
  const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words01, words23), inOrder);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  if (maskRow) _mm256_storeu_si256(reinterpret_cast<__m256i*>(maskRow), _mm256_shuffle_epi8(bytes, alphaOfEach));
}

// The sums of Vectors x 2 pixels from x on: rows[t] times weights[t],
// each tap's weight and row serving all the vectors.
template <int Vectors>
LUCENTA_AVX2 LUCENTA_INLINE void WeighBlock(const std::int32_t* const* rows, const std::int32_t* weights, int taps,
                                            int x, __m256i* a) {
  for (int k = 0; k < Vectors; ++k) a[k] = _mm256_setzero_si256();
  for (int t = 0; t < taps; ++t) {
    const __m256i w = _mm256_set1_epi32(weights[t]);
    const __m256i* r = reinterpret_cast<const __m256i*>(rows[t] + 4 * x);
    for (int k = 0; k < Vectors; ++k) a[k] = _mm256_add_epi32(a[k], _mm256_mullo_epi32(_mm256_loadu_si256(r + k), w));
  }
}

// One destination row from the filtered rows of its vertical cluster:
// rows[t] (four int32 per pixel) times weights[t], sixteen pixels a step,
// then eight, then two, then one.
LUCENTA_AVX2 void RowPass(const std::int32_t* const* rows, const std::int32_t* weights, int taps, int width,
                          std::uint8_t* __restrict out, std::uint8_t* __restrict maskRow) {
  const __m256i alphaOfEach = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15,  //
                                               3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i a[8];
    WeighBlock<8>(rows, weights, taps, x, a);
    StoreBlock(a, out + 4 * x, maskRow ? maskRow + 4 * x : nullptr);
    StoreBlock(a + 4, out + 4 * x + 32, maskRow ? maskRow + 4 * x + 32 : nullptr);
  }
  for (; x + 8 <= width; x += 8) {
    __m256i a[4];
    WeighBlock<4>(rows, weights, taps, x, a);
    StoreBlock(a, out + 4 * x, maskRow ? maskRow + 4 * x : nullptr);
  }
  for (; x < width; x += 2) {
    const bool two = x + 2 <= width;
    __m256i a = _mm256_setzero_si256();
    for (int t = 0; t < taps; ++t) {
      const std::int32_t* r = rows[t] + 4 * x;
      const __m256i v = two ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r))
                            : _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r)));
      a = _mm256_add_epi32(a, _mm256_mullo_epi32(v, _mm256_set1_epi32(weights[t])));
    }
    const __m256i words = _mm256_packus_epi32(ClampShift8(a), _mm256_setzero_si256());
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), inOrder);
    const __m256i alpha = _mm256_shuffle_epi8(bytes, alphaOfEach);
    if (two) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), _mm256_castsi256_si128(bytes));
      if (maskRow) _mm_storel_epi64(reinterpret_cast<__m128i*>(maskRow + 4 * x), _mm256_castsi256_si128(alpha));
    } else {
      const std::int32_t pixel = _mm256_cvtsi256_si32(bytes), mask = _mm256_cvtsi256_si32(alpha);
      std::memcpy(out + 4 * x, &pixel, 4);
      if (maskRow) std::memcpy(maskRow + 4 * x, &mask, 4);
    }
  }
}

// The width of the strips of columns that keep the ring of filtered rows
// within the first-level cache (each source row is then filtered once per
// strip, a piece at a time).
int CacheStripWidth(const TRuns& vertical, int destWidth) {
  constexpr std::size_t kRingInCache = 24 << 10;  // bytes, with room for the rest
  const auto span = static_cast<std::size_t>(vertical.Longest);
  return std::min(destWidth, std::max(64, static_cast<int>(kRingInCache / (span * 16)) / 8 * 8));
}

#endif

}  // namespace

// The work of each way, in the units its loops spend their time in, and
// the bytes that come from beyond the caches:
//
// Column sums first (ColumnSumsFirst with the AVX2 passes):
//   0  steps of VerticalAvx2's inner loop: pairs of source rows (and one
//      more for each group of pairs after the first, which reloads the
//      sums) times blocks of eight pixels of the column range
//   1  taps times the bytes after the last whole block, done one by one
//   2  taps of the vertical clusters (gathering, one row address each)
//   3  steps of RunSum: destination rows times the horizontal plan's pairs
//   4  destination pixels (clamping, packing, storing)
//   5  destination rows
//   6  the call (plans and buffers)
//   7  bytes of the source's column range, where they outgrow the
//      second-level cache (read from further out once)
//   8  bytes of source rows read again by later destination rows, where
//      the rows of one cluster outgrow the second-level cache
// Filtered rows first (FilteredRowsFirst), over whole rows or in strips:
//   0  steps of PixelTaps: source rows filtered times destination pixels
//      times groups of four taps
//   1  calls of the byte pass and of the row pass (per row and strip)
//   2  row pass steps: vertical taps times pairs of destination pixels
//   3  the same where the ring of filtered rows outgrows the first-level
//      cache, so that each of those steps waits on the second level
//   4  destination pixels
//   5  bytes of the source rows, where they outgrow the second-level cache
//   6  the call (plans, buffers, the ring)
//   7  bytes of the source read and of the destination written in pieces
//      (a piece of each row per strip), each where it outgrows the
//      second-level cache: the prefetchers lose track at every piece
//   8  row pass steps where the ring outgrows the second-level cache
//
// The constants were measured with bench/resample_costs (a fit over random
// sizes of every filter, single thread) on the machine the project's
// figures come from; they are rates, so only their ratios matter.
const TWork kColumnSumsFirstCosts = {2.22, 0.427, 5.81, 0.493, 0.126, 15.6, 95.2, 0.0181, 0.261};
const TWork kRowsFirstCosts = {0.586, 12.1, 0.236, 0.115, 0.169, 0, 368, 0.0274, 0.433};

namespace {

constexpr std::size_t kFirstLevel = 32 << 10, kSecondLevel = 1 << 20;  // bytes, what the loops may fill

double Cost(const TWork& work, const TWork& costs) {
  double sum = 0;
  for (int k = 0; k < kWorkTerms; ++k) sum += work[static_cast<std::size_t>(k)] * costs[static_cast<std::size_t>(k)];
  return sum;
}

TOrderWork WorkOf(const TRuns& horizontal, const TRuns& vertical, int sourceWidth, int sourceHeight, int columns,
                  int destWidth) {
  TOrderWork work;
  const double dw = destWidth, dh = static_cast<double>(vertical.Size());
  // The vertical clusters' taps (rows of weight 0 left out, as the passes
  // leave them out) and the source rows that any of them names.
  std::vector<char> named(static_cast<std::size_t>(sourceHeight), 0);
  double taps = 0, pairSteps = 0;
  for (std::size_t y = 0; y < vertical.Size(); ++y) {
    const std::int32_t* run = vertical.Of(y);
    int count = 0;
    for (int j = 0; j < vertical.Length(y); ++j)
      if (run[j] != 0) {
        ++count;
        named[static_cast<std::size_t>(vertical.Starts[y] + j)] = 1;
      }
    taps += count;
    const int pairs = (count + 1) / 2;
    pairSteps += pairs + (pairs - 1) / kPairsAtOnce;
  }
  const double rowsNamed = static_cast<double>(std::count(named.begin(), named.end(), 1));
  const double blocks = columns * 4 / 32, tail = columns * 4 % 32;
  // PlanSums's layout: all runs padded to the longest, or each its own.
  const double longest = (horizontal.Longest + 1) / 2;
  double pairs = 0;
  for (std::size_t x = 0; x < horizontal.Size(); ++x) pairs += (horizontal.Length(x) + 1) / 2;
  if (4 * pairs >= 3 * longest * dw) pairs = longest * dw;
  const double rangeBytes = rowsNamed * columns * 4, clusterBytes = vertical.Longest * columns * 4.0;
  work.ColumnSumsFirst = {pairSteps * blocks,
                          taps * tail,
                          taps,
                          dh * pairs,
                          dh * dw,
                          dh,
                          1,
                          rangeBytes > kSecondLevel ? rangeBytes : 0,
                          clusterBytes > kSecondLevel ? (taps - rowsNamed) * columns * 4 : 0};
#if LUCENTA_AVX2_BUILD
  const double groups = (horizontal.Longest + 3) / 4;
  const double rowSteps = taps * std::ceil(dw / 2);
  const double sourceBytes = rowsNamed * sourceWidth * 4;
  const bool sourceOutside = sourceBytes > kSecondLevel;
  const double destBytes = dw * dh * 4;
  const bool destOutside = destBytes > kSecondLevel;
  auto rowsFirst = [&](int strip) -> TWork {
    const double strips = std::ceil(dw / strip);
    const double ring = static_cast<double>(vertical.Longest) * strip * 16;
    return {rowsNamed * dw * groups,
            (rowsNamed + dh) * strips,
            rowSteps,
            ring > kFirstLevel ? rowSteps : 0,
            dh * dw,
            sourceOutside ? sourceBytes : 0,
            1,
            strips > 1 ? (sourceOutside ? sourceBytes : 0) + (destOutside ? destBytes : 0) : 0,
            ring > kSecondLevel ? rowSteps : 0};
  };
  work.RowsFirstWhole = rowsFirst(destWidth);
  work.RowsFirstStrips = rowsFirst(CacheStripWidth(vertical, destWidth));
#else
  (void)sourceWidth;
#endif
  return work;
}

#if LUCENTA_AVX2_BUILD

// The source rows filtered by the byte pass over one strip of destination
// columns, each kept in a slot of a ring while later destination rows may
// still use it. The ring has a slot for every row that one vertical cluster
// spans (row r goes into slot r % span), so the rows of one destination row
// never share a slot.
class TFilteredRing {
 public:
  TFilteredRing(const TBitmap& source, const TBytePlan& plan, int span, int stripWidth)
      : source_(source),
        plan_(plan),
        // Slots start on cache lines, so that no 32-byte load of the row
        // pass straddles two.
        stride_((static_cast<std::size_t>(stripWidth) * 4 + 15) / 16 * 16),
        store_(static_cast<std::size_t>(span) * stride_ + 15),
        held_(static_cast<std::size_t>(span)),
        slotOf_(static_cast<std::size_t>(source.Height())) {
    slots_ = store_.data() + (64 - reinterpret_cast<std::uintptr_t>(store_.data()) % 64) % 64 / sizeof(std::int32_t);
    // (Counted here once rather than divided for every tap.)
    for (int r = 0, slot = 0; r < source.Height(); ++r, slot = slot + 1 == span ? 0 : slot + 1)
      slotOf_[static_cast<std::size_t>(r)] = slot;
    // A row shorter than the byte pass's runs is read from a copy padded
    // with zeros.
    if (plan.PaddedRows)
      padded_.assign((static_cast<std::size_t>(source.Width()) + 4 * static_cast<std::size_t>(plan.Groups)) * 4, 0);
  }

  // Destination columns from .. from + width - 1 from now on: every slot
  // empty.
  void StartStrip(int from, int width) {
    from_ = from;
    width_ = width;
    std::fill(held_.begin(), held_.end(), -1);
  }

  // Source row r filtered over the strip, from its slot, or filtered into
  // it first.
  const std::int32_t* Get(int r) {
    const auto slot = static_cast<std::size_t>(slotOf_[static_cast<std::size_t>(r)]);
    std::int32_t* filtered = slots_ + slot * stride_;
    if (held_[slot] != r) {
      const std::uint8_t* row = source_.Scanline(r);
      if (plan_.PaddedRows) {
        std::memcpy(padded_.data(), row, static_cast<std::size_t>(source_.Width()) * 4);
        row = padded_.data();
      }
      BytePass(row, plan_, from_, width_, filtered);
      held_[slot] = r;
    }
    return filtered;
  }

 private:
  const TBitmap& source_;
  const TBytePlan& plan_;
  std::size_t stride_;  // int32 values from one slot to the next
  std::vector<std::int32_t> store_;
  std::int32_t* slots_;
  std::vector<int> held_;    // the source row in each slot, -1 for none
  std::vector<int> slotOf_;  // per source row
  std::vector<std::uint8_t> padded_;
  int from_ = 0, width_ = 0;
};

// False (nothing written) when the byte pass cannot take the weights. The
// destination is done in strips of strip columns; each source row is
// filtered once per strip.
bool FilteredRowsFirst(const TBitmap& source, TBitmap& dest, TBitmap* mask, const TRuns& horizontal,
                       const TRuns& vertical, int strip) {
  TBytePlan plan;
  if (!PlanBytes(horizontal, source.Width(), plan)) return false;
  const int dw = dest.Width(), dh = dest.Height();
  const int stripWidth = std::min(strip, dw);
  TFilteredRing ring(source, plan, vertical.Longest, stripWidth);
  // The taps of every destination row, rows of merged weight 0 left out,
  // gathered once for all the strips.
  std::vector<int> tapRows, tapEnds(static_cast<std::size_t>(dh));
  std::vector<std::int32_t> tapWeights;
  for (int y = 0; y < dh; ++y) {
    const auto cluster = static_cast<std::size_t>(y);
    const std::int32_t* run = vertical.Of(cluster);
    for (int j = 0; j < vertical.Length(cluster); ++j)
      if (run[j] != 0) {
        tapRows.push_back(vertical.Starts[cluster] + j);
        tapWeights.push_back(run[j]);
      }
    tapEnds[cluster] = static_cast<int>(tapRows.size());
  }
  std::vector<const std::int32_t*> rows(static_cast<std::size_t>(vertical.Longest));
  for (int from = 0; from < dw; from += stripWidth) {
    const int width = std::min(stripWidth, dw - from);
    ring.StartStrip(from, width);
    for (int y = 0, begin = 0; y < dh; begin = tapEnds[static_cast<std::size_t>(y)], ++y) {
      const int taps = tapEnds[static_cast<std::size_t>(y)] - begin;
      for (int k = 0; k < taps; ++k)
        rows[static_cast<std::size_t>(k)] = ring.Get(tapRows[static_cast<std::size_t>(begin + k)]);
      RowPass(rows.data(), tapWeights.data() + begin, taps, width, dest.Scanline(y) + 4 * from,
              mask ? mask->Scanline(y) + 4 * from : nullptr);
    }
  }
  return true;
}

#endif

}  // namespace

void ResampleBitmapReference(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter) {
  TPreparedResample prepared;
  if (Prepare(source, dest, mask, filter, prepared)) ReferenceLoops(source, dest, mask, prepared);
}

namespace {

// The passes over the runs of both tables, in the order the cost model
// finds cheapest unless order forces one; false (nothing written) where
// 32-bit sums could overflow.
bool ResampleRuns(const TBitmap& source, TBitmap& dest, TBitmap* mask, const TRuns& horizontal, const TRuns& vertical,
                  TPassOrder order) {
  // 32-bit accumulation is exact when the largest possible accumulator,
  // 255 x (sum of |vertical weights|) x (sum of |horizontal weights|), fits.
  const std::int64_t bound = 255 * vertical.LargestAbsoluteSum * horizontal.LargestAbsoluteSum;
  if (bound > std::numeric_limits<std::int32_t>::max()) return false;
  // The source columns that any destination column uses.
  const int first = horizontal.Starts.front();
  const int last = horizontal.Starts.back() + horizontal.Length(horizontal.Size() - 1) - 1;
#if LUCENTA_AVX2_BUILD
  if (PixelLoopPath() == TPixelLoopPath::Avx2) {
    // The way the cost model finds cheapest, unless the caller forces one.
    const int dw = dest.Width();
    int strip = 0;  // 0: column sums first
    if (order == TPassOrder::RowsFirstWhole) {
      strip = dw;
    } else if (order == TPassOrder::RowsFirstStrips) {
      strip = CacheStripWidth(vertical, dw);
    } else if (order != TPassOrder::ColumnSumsFirst) {
      const TOrderWork work = WorkOf(horizontal, vertical, source.Width(), source.Height(), last - first + 1, dw);
      const double whole = Cost(work.RowsFirstWhole, kRowsFirstCosts);
      const double strips = Cost(work.RowsFirstStrips, kRowsFirstCosts);
      const double rows = std::min(whole, strips);
      if (order == TPassOrder::RowsFirst || rows < Cost(work.ColumnSumsFirst, kColumnSumsFirstCosts))
        strip = whole <= strips ? dw : CacheStripWidth(vertical, dw);
    }
    if (strip > 0 && FilteredRowsFirst(source, dest, mask, horizontal, vertical, strip)) return true;
    ColumnSumsFirst(source, dest, mask, first, last, horizontal, vertical, vertical.FitInt16);
    return true;
  }
#else
  (void)order;
#endif
  ColumnSumsFirst(source, dest, mask, first, last, horizontal, vertical, false);
  return true;
}

// The same over prepared flat tables.
void ResamplePrepared(const TBitmap& source, TBitmap& dest, TBitmap* mask, const TPreparedResample& prepared,
                      TPassOrder order) {
  TRuns horizontal, vertical;
  MakeRuns(prepared.Horizontal, horizontal);
  MakeRuns(prepared.Vertical, vertical);
  if (!ResampleRuns(source, dest, mask, horizontal, vertical, order)) ReferenceLoops(source, dest, mask, prepared);
}

}  // namespace

// The fast loops take the runs built straight from the windows; only where
// they cannot sum in 32 bits are the flat tables built, for the reference
// loops.
void ResampleBitmapInOrder(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter, TPassOrder order) {
  const TResampleFilter resolved = PrepareBitmaps(source, dest, mask, filter);
  TRuns horizontal, vertical;
  BuildRuns(dest.Width(), source.Width(), resolved, CenteredSampling, horizontal);
  BuildRuns(dest.Height(), source.Height(), resolved, CenteredSampling, vertical);
  if (horizontal.Size() == 0 || vertical.Size() == 0) return;
  if (ResampleRuns(source, dest, mask, horizontal, vertical, order)) return;
  TPreparedResample prepared;
  if (Prepare(source, dest, mask, filter, prepared)) ReferenceLoops(source, dest, mask, prepared);
}

void ResampleBitmap(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter) {
  ResampleBitmapInOrder(source, dest, mask, filter, TPassOrder::Chosen);
}

bool PassOrderWork(int sourceWidth, int sourceHeight, int destWidth, int destHeight, TResampleFilter filter,
                   TOrderWork& work) {
  if (filter == rfAuto) filter = destWidth < sourceWidth ? rfLanczos3 : rfTriangle;
  TRuns horizontal, vertical;
  BuildRuns(destWidth, sourceWidth, filter, CenteredSampling, horizontal);
  BuildRuns(destHeight, sourceHeight, filter, CenteredSampling, vertical);
  if (horizontal.Size() == 0 || vertical.Size() == 0) return false;
  const int columns = horizontal.Starts.back() + horizontal.Length(horizontal.Size() - 1) - horizontal.Starts.front();
  work = WorkOf(horizontal, vertical, sourceWidth, sourceHeight, columns, destWidth);
  return true;
}

// ---------------------------------------------------------------------------
// Bands: the full tables, and for each band the clusters of its
// destination rows with their source rows counted from the band's first.

struct TResampleTables::TTables {
  TFlatTable Horizontal, Vertical;
};

TResampleTables::TResampleTables(int sourceWidth, int sourceHeight, int destWidth, int destHeight,
                                 TResampleFilter filter)
    : tables_(std::make_unique<TTables>()),
      sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      destWidth_(destWidth),
      destHeight_(destHeight) {
  if (filter == rfAuto) filter = destWidth < sourceWidth ? rfLanczos3 : rfTriangle;
  BuildFlatTable(destWidth, sourceWidth, filter, 0, destWidth, CenteredSampling, tables_->Horizontal);
  BuildFlatTable(destHeight, sourceHeight, filter, 0, destHeight, CenteredSampling, tables_->Vertical);
}

TResampleTables::~TResampleTables() = default;

TRowSpan TResampleTables::SourceRows(int first, int count) const {
  const TFlatTable& vertical = tables_->Vertical;
  const int last = std::min<std::int64_t>(std::int64_t{first} + count, static_cast<std::int64_t>(vertical.Ends.size()));
  if (first < 0 || first >= last || tables_->Horizontal.Ends.empty()) return {};
  int low = std::numeric_limits<int>::max(), high = -1;
  for (int y = first; y < last; ++y)
    for (const TContributor& e : Cluster(vertical, static_cast<std::size_t>(y))) {
      low = std::min(low, e.SourceIndex);
      high = std::max(high, e.SourceIndex);
    }
  return {low, high - low + 1};
}

void ResampleBand(const TResampleTables& tables, const TBitmap& source, int sourceFirst, TBitmap& dest, int destFirst,
                  TBitmap* mask) {
  if (&source == &dest || mask == &source || mask == &dest)
    throw EGraphicsError("ResampleBand needs three different bitmaps");
  const int count = dest.Height();
  if (dest.Width() != tables.DestWidth() || destFirst < 0 || std::int64_t{destFirst} + count > tables.DestHeight())
    throw EGraphicsError("ResampleBand: the destination rows lie outside the resampling's");
  const TRowSpan needed = tables.SourceRows(destFirst, count);
  if (needed.Count == 0) return;
  if (source.PixelFormat() != pf32bit || source.Width() != tables.SourceWidth() || sourceFirst > needed.First ||
      std::int64_t{sourceFirst} + source.Height() < std::int64_t{needed.First} + needed.Count)
    throw EGraphicsError("ResampleBand: the source rows do not cover the band's clusters");
  if (mask) {
    mask->SetPixelFormat(pf32bit);
    mask->SetSize(dest.Width(), count);
  }
  dest.SetPixelFormat(pf32bit);
  TPreparedResample band;
  band.Horizontal = tables.tables_->Horizontal;
  band.First = band.Horizontal.Entries.front().SourceIndex;
  band.Last = band.Horizontal.Entries.back().SourceIndex;
  const TFlatTable& vertical = tables.tables_->Vertical;
  band.Vertical.Ends.reserve(static_cast<std::size_t>(count));
  for (int y = destFirst; y < destFirst + count; ++y) {
    for (TContributor e : Cluster(vertical, static_cast<std::size_t>(y))) {
      e.SourceIndex -= sourceFirst;
      band.Vertical.Entries.push_back(e);
    }
    band.Vertical.Ends.push_back(static_cast<std::int32_t>(band.Vertical.Entries.size()));
  }
  ResamplePrepared(source, dest, mask, band, TPassOrder::Chosen);
}

}  // namespace UBmpTools
