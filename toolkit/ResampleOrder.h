// ResampleOrder.h - the resampler with the order of its passes forced, so
// that tests reach both orders on any size.
#pragma once

#include "toolkit/UBmpTools.h"

namespace UBmpTools {

enum class TPassOrder {
  Chosen,           // as ResampleBitmap chooses
  ColumnSumsFirst,  // the vertical pass first
  RowsFirst,        // the horizontal pass first: AVX2 build only, else as Chosen
};

// ResampleBitmap in the given order, wherever the 32-bit loops are exact;
// the same bytes in every order.
void ResampleBitmapInOrder(TBitmap& Source, TBitmap& Dest, TBitmap* Mask, TResampleFilter Filter, TPassOrder Order);

}  // namespace UBmpTools
