#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "TestBitmaps.h"
#include "toolkit/ResampleBands.h"

using namespace UBmpTools;
using Graphics::pf32bit;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

// Source rows Span of Source, alone in a bitmap of their own: a band that
// reads any other row reads past it.
void CopyRows(const TBitmap& source, TRowSpan span, TBitmap& rows) {
  rows.SetPixelFormat(pf32bit);
  rows.SetSize(source.Width(), span.Count);
  for (int k = 0; k < span.Count; ++k)
    std::memcpy(rows.Scanline(k), source.Scanline(span.First + k), static_cast<std::size_t>(source.Width()) * 4);
}

// Rows of Band into Whole from row First on.
void PutRows(const TBitmap& band, TBitmap& whole, int first) {
  for (int k = 0; k < band.Height(); ++k)
    std::memcpy(whole.Scanline(first + k), band.Scanline(k), static_cast<std::size_t>(band.Width()) * 4);
}

}  // namespace

// Every filter, shrinking and growing each axis at odd sizes, in bands of
// fixed heights (1 row, a few rows that split every cluster, more than the
// picture) and of random heights: each band from exactly the source rows
// it names, the result and the mask byte for byte ResampleBitmap's.
TEST(ResampleBands, SameBytesAsTheWholePicture) {
  const struct {
    int sw, sh, dw, dh;
  } sizes[] = {{37, 29, 23, 41}, {61, 17, 90, 9}, {9, 53, 5, 101}, {1, 7, 3, 3}, {40, 33, 40, 1}, {13, 1, 27, 5}};
  std::mt19937 random(26);
  for (const auto& s : sizes)
    for (TResampleFilter filter : {rfAuto, rfBox, rfTriangle, rfBSpline, rfLanczos3, rfMitchell}) {
      TBitmap source, whole, wholeMask;
      FillRandom(source, pf32bit, s.sw, s.sh, random);
      whole.SetPixelFormat(pf32bit);
      whole.SetSize(s.dw, s.dh);
      ResampleBitmap(source, whole, &wholeMask, filter);
      const TResampleTables tables(s.sw, s.sh, s.dw, s.dh, filter);
      for (int height : {1, 2, 3, 7, 1000, 0 /* random */}) {
        const std::string where = std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) +
                                  "x" + std::to_string(s.dh) + " filter " + std::to_string(filter) + " bands of " +
                                  std::to_string(height);
        TBitmap banded, bandedMask;
        banded.SetPixelFormat(pf32bit);
        banded.SetSize(s.dw, s.dh);
        bandedMask.SetPixelFormat(pf32bit);
        bandedMask.SetSize(s.dw, s.dh);
        for (int first = 0; first < s.dh;) {
          const int count =
              std::min(s.dh - first, height > 0 ? height : std::uniform_int_distribution<int>(1, 9)(random));
          const TRowSpan span = tables.SourceRows(first, count);
          ASSERT_GT(span.Count, 0) << where;
          TBitmap rows, band, mask;
          CopyRows(source, span, rows);
          band.SetPixelFormat(pf32bit);
          band.SetSize(s.dw, count);
          ResampleBand(tables, rows, span.First, band, first, &mask);
          PutRows(band, banded, first);
          PutRows(mask, bandedMask, first);
          first += count;
        }
        ASSERT_EQ(Pixels(banded), Pixels(whole)) << where;
        ASSERT_EQ(Pixels(bandedMask), Pixels(wholeMask)) << where;
      }
    }
}

// A big shrink whose clusters span many rows (the loops' other order and
// the long vertical runs), bands split anywhere, without a mask.
TEST(ResampleBands, LongClusters) {
  std::mt19937 random(27);
  TBitmap source, whole;
  FillRandom(source, pf32bit, 301, 777, random);
  whole.SetPixelFormat(pf32bit);
  whole.SetSize(97, 31);
  ResampleBitmap(source, whole, nullptr, rfLanczos3);
  const TResampleTables tables(301, 777, 97, 31, rfLanczos3);
  TBitmap banded;
  banded.SetPixelFormat(pf32bit);
  banded.SetSize(97, 31);
  for (int first = 0; first < 31; first += 5) {
    const int count = std::min(5, 31 - first);
    const TRowSpan span = tables.SourceRows(first, count);
    TBitmap rows, band;
    CopyRows(source, span, rows);
    band.SetPixelFormat(pf32bit);
    band.SetSize(97, count);
    ResampleBand(tables, rows, span.First, band, first, nullptr);
    PutRows(band, banded, first);
  }
  EXPECT_EQ(Pixels(banded), Pixels(whole));
}

TEST(ResampleBands, RefusesRowsThatDoNotFit) {
  std::mt19937 random(28);
  TBitmap source;
  FillRandom(source, pf32bit, 20, 20, random);
  const TResampleTables tables(20, 20, 10, 10, rfLanczos3);
  const TRowSpan span = tables.SourceRows(4, 2);
  ASSERT_GT(span.Count, 1);
  TBitmap rows, band;
  band.SetPixelFormat(pf32bit);
  band.SetSize(10, 2);
  CopyRows(source, {span.First + 1, span.Count - 1}, rows);  // the first row missing
  EXPECT_THROW(ResampleBand(tables, rows, span.First + 1, band, 4, nullptr), Graphics::EGraphicsError);
  CopyRows(source, {span.First, span.Count - 1}, rows);  // the last row missing
  EXPECT_THROW(ResampleBand(tables, rows, span.First, band, 4, nullptr), Graphics::EGraphicsError);
  CopyRows(source, span, rows);
  TBitmap tooLow;
  tooLow.SetPixelFormat(pf32bit);
  tooLow.SetSize(10, 7);  // rows 4 .. 10 of 10
  EXPECT_THROW(ResampleBand(tables, rows, span.First, tooLow, 4, nullptr), Graphics::EGraphicsError);
  TBitmap narrow;
  narrow.SetPixelFormat(pf32bit);
  narrow.SetSize(9, 2);
  EXPECT_THROW(ResampleBand(tables, rows, span.First, narrow, 4, nullptr), Graphics::EGraphicsError);
  EXPECT_NO_THROW(ResampleBand(tables, rows, span.First, band, 4, nullptr));
}
