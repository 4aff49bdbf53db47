// The two-pass resampler.
//
// Both routines share the preparation (conversions, filter choice, tables)
// and differ only in the pixel loops. The reference loops follow the
// arithmetic literally: 32-bit products and column sums, 64-bit
// accumulators, one channel at a time. The fast loops keep the four channels
// of a pixel together in one vector and accumulate in 32 bits when the
// tables prove that no sum can leave the 32-bit range; integer sums do not
// depend on their order, so both give the same bytes.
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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LUCENTA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUCENTA_CLONES
#endif

// Adds Weight x each byte of one source row (columns First..Last, all four
// channels in byte order) to the column sums.
LUCENTA_CLONES void AccumulateRow(std::int32_t* __restrict Sums, const std::uint8_t* __restrict Row,
                                  int Count, std::int32_t Weight, bool Start) {
  if (Start) {
    for (int k = 0; k < Count; ++k) Sums[k] = Weight * Row[k];
  } else {
    for (int k = 0; k < Count; ++k) Sums[k] += Weight * Row[k];
  }
}

LUCENTA_CLONES void HorizontalPass(const std::int32_t* __restrict Sums, const TMappingTable& Table,
                                   int First, std::uint8_t* __restrict Out,
                                   std::uint8_t* __restrict MaskRow) {
  const V4 zero = {0, 0, 0, 0};
  const V4 top = {kMaxValue, kMaxValue, kMaxValue, kMaxValue};
  const int width = static_cast<int>(Table.size());
  for (int x = 0; x < width; ++x) {
    V4 acc = zero;
    for (const TContributor& e : Table[static_cast<std::size_t>(x)]) {
      V4 s;
      std::memcpy(&s, Sums + 4 * (e.SourceIndex - First), sizeof s);
      acc += e.Weight * s;
    }
    acc = acc < zero ? zero : acc;
    acc = acc > top ? top : acc;
    acc >>= 16;
    std::uint8_t* pixel = Out + 4 * x;
    pixel[0] = static_cast<std::uint8_t>(acc[0]);
    pixel[1] = static_cast<std::uint8_t>(acc[1]);
    pixel[2] = static_cast<std::uint8_t>(acc[2]);
    pixel[3] = static_cast<std::uint8_t>(acc[3]);
    if (MaskRow) std::memset(MaskRow + 4 * x, pixel[3], 4);
  }
}

void FastLoops(const TBitmap& Source, TBitmap& Dest, TBitmap* Mask, const TPreparedResample& P) {
  const int columns = P.Last - P.First + 1;
  // Per source column: blue, green, red, alpha (byte order).
  std::vector<std::int32_t> sums(static_cast<std::size_t>(columns) * 4);
  const int dh = Dest.Height();
  for (int y = 0; y < dh; ++y) {
    bool start = true;
    for (const TContributor& e : P.Vertical[static_cast<std::size_t>(y)]) {
      AccumulateRow(sums.data(), Source.Scanline(e.SourceIndex) + 4 * P.First, columns * 4, e.Weight,
                    start);
      start = false;
    }
    HorizontalPass(sums.data(), P.Horizontal, P.First, Dest.Scanline(y),
                   Mask ? Mask->Scanline(y) : nullptr);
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
