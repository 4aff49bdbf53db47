/*
 * Checks how TBitmap stores, resizes, converts, copies and compares its pixels and when it
 * notifies, then how colour values split into bytes and match stored pixels. The bitmap tests
 * mostly write rows top-down with Fill and compare with what Pixels reads back, which leaves out
 * row padding. Where padding or a buffer's identity matters, they go through Scanline directly.
 */
#include <gtest/gtest.h>

#include <climits>

#include "KeyColor.h"
#include "TestBitmaps.h"
#include "toolkit/Graphics.h"
#include "toolkit/UColorTools.h"

using namespace Graphics;
using testing_bitmaps::Fill;
using testing_bitmaps::Pixels;

namespace {

// The handler captures this, so a Counter must stay at its address and outlive every change the
// bitmap can still report.
struct Counter {
  int changes = 0;
  void Attach(TBitmap& B) {
    B.OnChange = [this] { ++changes; };
  }
};

}  // namespace

// Rows are rounded up to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes and get 16,
// 261 take 783 and get 784, while 260 take exactly 780.
TEST(Bitmap, RowLengthFollowsTheFourByteRule) {
  const struct {
    int width;
    TPixelFormat format;
    int bytes;
  } cases[] = {{1, pf24bit, 4},     {2, pf24bit, 8},     {3, pf24bit, 12}, {4, pf24bit, 12}, {5, pf24bit, 16},
               {260, pf24bit, 780}, {261, pf24bit, 784}, {5, pf32bit, 20}, {0, pf24bit, 0}};
  for (const auto& c : cases) {
    TBitmap b;
    b.SetPixelFormat(c.format);
    b.SetSize(c.width, 2);
    EXPECT_EQ(b.RowBytes(), c.bytes) << c.width << " wide";
    if (c.width > 0) {
      EXPECT_EQ(b.Scanline(1) - b.Scanline(0), c.bytes);
    }
  }
}

TEST(Bitmap, ResizingKeepsPixelsFromTheTopLeftAndAddsWhite) {
  TBitmap b;
  Fill(b, pf24bit, {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {10, 11, 12}}});
  // The row length grows from 8 to 12 bytes here, so rows have to be copied one by one; a single
  // block copy would shift the second row.
  b.SetWidth(3);
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 255, 255, 255,  //
                                                  7, 8, 9, 10, 11, 12, 255, 255, 255}));
  b.SetWidth(1);
  b.SetHeight(3);
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{1, 2, 3, 7, 8, 9, 255, 255, 255}));
}

TEST(Bitmap, ConversionKeepsColoursAndHandlesTheFourthByte) {
  TBitmap b;
  Fill(b, pf32bit, {{{10, 20, 30, 40}, {50, 60, 70, 80}}});
  b.SetPixelFormat(pf32bit);  // same format: the alpha bytes survive
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  b.SetPixelFormat(pf24bit);
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{10, 20, 30, 50, 60, 70}));
  b.SetPixelFormat(pf32bit);
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{10, 20, 30, 0, 50, 60, 70, 0}));

  // A format set while the bitmap has no pixels must still hold for the later size: 5 pixels give
  // 16 bytes a row, where 32 bits would give 20.
  TBitmap empty;
  empty.SetPixelFormat(pf24bit);
  empty.SetSize(5, 1);
  EXPECT_EQ(empty.PixelFormat(), pf24bit);
  EXPECT_EQ(empty.RowBytes(), 16);
}

TEST(Bitmap, AssignMakesIndependentCopies) {
  TBitmap a, b;
  Fill(b, pf32bit, {{{1, 2, 3, 4}}});
  a.Assign(b);
  EXPECT_EQ(Pixels(a), Pixels(b));
  // Written from both sides, since a shared buffer could show up in either direction.
  a.Scanline(0)[0] = 99;
  EXPECT_EQ(b.Scanline(0)[0], 1);
  b.Scanline(0)[1] = 98;
  EXPECT_EQ(a.Scanline(0)[1], 2);
  a.SetPixelFormat(pf24bit);
  EXPECT_EQ(b.PixelFormat(), pf32bit);
  EXPECT_EQ(Pixels(b), (std::vector<std::uint8_t>{1, 98, 3, 4}));
}

// TakeFrom is Assign without the copy: the pixels move, the source is left
// empty, and the target notifies once.
TEST(Bitmap, TakeFromMovesThePixels) {
  TBitmap a, b;
  Fill(b, pf32bit, {{{1, 2, 3, 4}, {5, 6, 7, 8}}});
  // Taken before the move: finding the same address in the target afterwards proves that the
  // buffer was handed over, not copied.
  const std::uint8_t* pixels = b.Scanline(0);
  Counter counter;
  counter.Attach(a);
  a.TakeFrom(b);
  EXPECT_EQ(counter.changes, 1);
  EXPECT_EQ(a.Scanline(0), pixels);
  EXPECT_EQ(a.PixelFormat(), pf32bit);
  EXPECT_EQ(Pixels(a), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.PixelFormat(), pfDevice);
}

TEST(Bitmap, SamePixelsComparesPixelsButNotRowPadding) {
  TBitmap a, b;
  Fill(a, pf24bit, {{{1, 2, 3}}, {{4, 5, 6}}});  // 1 x 2: a byte of padding a row
  Fill(b, pf24bit, {{{1, 2, 3}}, {{4, 5, 6}}});
  // One pixel fills bytes 0 to 2 of the four-byte row, so index 3 is padding.
  a.Scanline(0)[3] = 7;
  b.Scanline(0)[3] = 8;
  EXPECT_TRUE(SamePixels(a, b));
  b.Scanline(1)[2] = 9;
  EXPECT_FALSE(SamePixels(a, b));
  // Each difference is undone before the next, so that only the format, and then only the width,
  // can make the comparison fail.
  b.Scanline(1)[2] = 6;
  b.SetPixelFormat(pf32bit);
  EXPECT_FALSE(SamePixels(a, b));
  b.SetPixelFormat(pf24bit);
  b.SetWidth(2);
  EXPECT_FALSE(SamePixels(a, b));
  a.SetWidth(0);
  b.SetWidth(0);
  EXPECT_TRUE(SamePixels(a, b));  // rows without pixels
}

TEST(Bitmap, NotifiesOnAssignConversionAndResizeOnly) {
  TBitmap b, other;
  Fill(other, pf24bit, {{{1, 2, 3}}});
  Counter counter;
  counter.Attach(b);
  b.Assign(other);
  EXPECT_EQ(counter.changes, 1);
  b.SetPixelFormat(pf24bit);  // already: nothing
  b.SetWidth(1);              // already: nothing
  EXPECT_EQ(counter.changes, 1);
  b.SetPixelFormat(pf32bit);
  b.SetHeight(4);
  EXPECT_EQ(counter.changes, 3);
  // A write through the scanline pointer bypasses the bitmap, so code that draws this way triggers
  // no notification.
  b.Scanline(0)[0] = 7;
  EXPECT_EQ(counter.changes, 3);
}

TEST(Bitmap, RejectsBadSizesAndRows) {
  TBitmap b;
  b.SetPixelFormat(pf32bit);
  b.SetSize(2, 2);
  EXPECT_THROW(b.SetWidth(-1), EGraphicsError);
  EXPECT_THROW(b.SetSize(INT_MAX, INT_MAX), EGraphicsError);
  // 1073741823 pixels of 4 bytes need 4294967292 bytes, above INT_MAX even for a single row.
  EXPECT_THROW(b.SetSize(INT_MAX / 2, 1), EGraphicsError);  // row length overflows an int
  EXPECT_EQ(b.Width(), 2);                                  // unchanged after the refusals
  EXPECT_THROW(b.Scanline(2), EGraphicsError);
  EXPECT_THROW(b.Scanline(-1), EGraphicsError);
}

TEST(ColorParts, SplitAndCompare) {
  UColorTools::TColorParts p{};
  UColorTools::SplitColor(0x102030, p);
  EXPECT_EQ(p.HighByte, 0);
  EXPECT_EQ(p.Blue, 0x10);
  EXPECT_EQ(p.Green, 0x20);
  EXPECT_EQ(p.Red, 0x30);
  // With the top bit set, the high byte must come out as 128, not as a negative number from a
  // signed shift.
  UColorTools::SplitColor(0x8000000F, p);
  EXPECT_EQ(p.HighByte, 128);
  EXPECT_EQ(p.Red, 15);
  UColorTools::SplitColor(0xFFFFFFFF, p);
  EXPECT_EQ(p.HighByte, 255);

  using namespace TestColors;
  // Pixels lie in memory as blue, green, red; the fourth byte takes no part in the match, so 0 and
  // 255 both pass.
  const std::uint8_t key[4] = {kKeyBlue, kKeyGreen, kKeyRed, 0}, keyOpaque[4] = {kKeyBlue, kKeyGreen, kKeyRed, 255},
                     near[4] = {kKeyBlue, kKeyGreen, kKeyRed + 1, 0};
  EXPECT_TRUE(PixelIsColor(key, kKeyColor));
  EXPECT_TRUE(PixelIsColor(keyOpaque, kKeyColor));
  EXPECT_FALSE(PixelIsColor(near, kKeyColor));
  const std::uint8_t blueRed[3] = {1, 0, 2};  // blue 1, red 2: colour value 0x010002
  EXPECT_TRUE(PixelIsColor(blueRed, 0x010002));
  EXPECT_FALSE(PixelIsColor(blueRed, 0x020001));
}
