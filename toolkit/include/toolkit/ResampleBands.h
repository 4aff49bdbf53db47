// ResampleBands.h - resampling a picture a band of rows at a time, for
// pictures too large to hold whole.
//
// TResampleTables holds the contribution tables of one resampling (both
// sizes and the filter, rfAuto resolved as ResampleBitmap resolves it).
// ResampleBand writes a band of destination rows from the source rows that
// their vertical clusters name, and gives those rows the bytes that
// ResampleBitmap gives them: the arithmetic is exact integer sums, which
// depend neither on their order nor on which rows are done together. Bands
// may be of any height (one row too) and split clusters anywhere; they may
// be done in any order, on any threads (the tables are only read).
#pragma once

#include <memory>

#include "toolkit/UBmpTools.h"

namespace UBmpTools {

// Rows First .. First + Count - 1; Count 0 for none.
struct TRowSpan {
  int First = 0;
  int Count = 0;
};

class TResampleTables {
 public:
  TResampleTables(int sourceWidth, int sourceHeight, int destWidth, int destHeight, TResampleFilter filter);
  ~TResampleTables();
  TResampleTables(const TResampleTables&) = delete;
  TResampleTables& operator=(const TResampleTables&) = delete;

  int SourceWidth() const { return sourceWidth_; }
  int SourceHeight() const { return sourceHeight_; }
  int DestWidth() const { return destWidth_; }
  int DestHeight() const { return destHeight_; }

  // The source rows that destination rows first .. first + count - 1 read
  // (cut to the destination); none when a size is below 1.
  TRowSpan SourceRows(int first, int count) const;

 private:
  friend void ResampleBand(const TResampleTables&, const TBitmap&, int, TBitmap&, int, TBitmap*);
  struct TTables;
  std::unique_ptr<TTables> tables_;
  int sourceWidth_, sourceHeight_, destWidth_, destHeight_;
};

// Destination rows destFirst .. destFirst + dest.Height() - 1 into dest
// (DestWidth() wide, made pf32bit), from source (pf32bit, SourceWidth()
// wide), whose row k is source row sourceFirst + k and which must hold
// every row SourceRows names for the band. mask, when given, is made dest's
// size and receives the band's resampled alpha in all four bytes. Throws
// EGraphicsError, before writing anything, when the rows do not fit.
void ResampleBand(const TResampleTables& tables, const TBitmap& source, int sourceFirst, TBitmap& dest, int destFirst,
                  TBitmap* mask);

}  // namespace UBmpTools
