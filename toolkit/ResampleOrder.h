// ResampleOrder.h - the resampler with the order of its passes forced, so
// that tests reach both orders on any size, and the cost model by which
// ResampleBitmap chooses the order, for the benchmark that measures its
// constants (bench/ResampleCosts.cpp).
#pragma once

#include <array>

#include "toolkit/UBmpTools.h"

namespace UBmpTools {

enum class TPassOrder {
  Chosen,           // as ResampleBitmap chooses
  ColumnSumsFirst,  // the vertical pass first
  RowsFirst,        // the horizontal pass first, strips as the cost model chooses: AVX2 build only, else as Chosen
  RowsFirstWhole,   // the horizontal pass first over whole rows (AVX2 only)
  RowsFirstStrips,  // the horizontal pass first in strips of columns sized for the first-level cache (AVX2 only)
};

// ResampleBitmap in the given order, wherever the 32-bit loops are exact;
// the same bytes in every order.
void ResampleBitmapInOrder(TBitmap& source, TBitmap& dest, TBitmap* mask, TResampleFilter filter, TPassOrder order);

// The work of each way through the AVX2 loops, counted from the tables in
// the units that each loop spends its time in (see Resample.cpp); the
// estimated time of a way is the sum of its counts times their constants.
constexpr int kWorkTerms = 9;
using TWork = std::array<double, kWorkTerms>;
struct TOrderWork {
  TWork ColumnSumsFirst{}, RowsFirstWhole{}, RowsFirstStrips{};
};
// False when a size is below 1 (nothing to resample).
bool PassOrderWork(int sourceWidth, int sourceHeight, int destWidth, int destHeight, TResampleFilter filter,
                   TOrderWork& work);
// The constants, in nanoseconds per unit.
extern const TWork kColumnSumsFirstCosts, kRowsFirstCosts;

}  // namespace UBmpTools
