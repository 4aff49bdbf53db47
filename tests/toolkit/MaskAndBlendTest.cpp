/*
 * Tests keyed transparency on tiny bitmaps in two stages. BuildAlphaMask turns the alpha of a
 * 32-bit picture into a grey 24-bit mask and writes the key colour into fully transparent pixels.
 * BlendOverBackground then mixes that picture with what lies behind it, taking the weight of each
 * pixel from the mask and letting key pixels through unblended. The background comes from a
 * desktop-sized bitmap or, without one, point by point from a TScreenSource. Expected bytes stand
 * in blue, green, red order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KeyColor.h"
#include "TestBitmaps.h"
#include "toolkit/UBmpTools.h"

using namespace UBmpTools;
using Graphics::EGraphicsError;
using Graphics::pf24bit;
using Graphics::pf32bit;
using testing_bitmaps::Fill;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {
using namespace TestColors;
using Bytes = std::vector<std::uint8_t>;
}  // namespace

TEST(AlphaMask, KeysTransparentPixelsAndWritesAGreyMask) {
  TBitmap source, mask;
  Fill(source, pf32bit, {{{10, 20, 30, 0}, {10, 20, 30, 1}, {9, 8, 7, 255}, {1, 2, 3, 4}, {5, 6, 7, 8}}});
  // The mask starts with the wrong format and size, so the checks below prove that the call sets
  // both.
  mask.SetPixelFormat(pf32bit);
  mask.SetSize(9, 9);
  BuildAlphaMask(source, mask, kKeyColor);
  EXPECT_EQ(Pixels(source),
            (Bytes{kKeyBlue, kKeyGreen, kKeyRed, 0, 10, 20, 30, 1, 9, 8, 7, 255, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(mask.PixelFormat(), pf24bit);
  EXPECT_EQ(mask.Width(), 5);
  EXPECT_EQ(mask.Height(), 1);
  // Five pixels of 3 bytes make 15, padded to the next multiple of 4; Pixels leaves the padding
  // byte out.
  EXPECT_EQ(mask.RowBytes(), 16);
  EXPECT_EQ(Pixels(mask), (Bytes{0, 0, 0, 1, 1, 1, 255, 255, 255, 4, 4, 4, 8, 8, 8}));

  // Running it again on its own output changes nothing.
  const Bytes before = Pixels(source), maskBefore = Pixels(mask);
  // Alpha 0 survives the first pass, so the same pixel is keyed again with the same colour.
  BuildAlphaMask(source, mask, kKeyColor);
  EXPECT_EQ(Pixels(source), before);
  EXPECT_EQ(Pixels(mask), maskBefore);
}

TEST(AlphaMask, EmptySourceGivesAnEmptyMask) {
  TBitmap source, mask;
  mask.SetPixelFormat(pf32bit);
  mask.SetSize(3, 3);
  BuildAlphaMask(source, mask, kKeyColor);
  EXPECT_EQ(mask.Width(), 0);
  EXPECT_EQ(mask.PixelFormat(), pf24bit);
  // One bitmap cannot be both source and mask; this is refused even when it is empty.
  EXPECT_THROW(BuildAlphaMask(source, source, kKeyColor), EGraphicsError);
}

TEST(Blend, OneByteExamples) {
  const struct {
    int f, g, a, expected;
  } cases[] = {{255, 0, 128, 128}, {0, 255, 128, 127}, {200, 100, 1, 100},
               {255, 0, 1, 1},     {0, 255, 254, 1},   {16, 240, 200, 64}};
  for (const auto& c : cases) {
    TBitmap source, background, mask, dest;
    Fill(source, pf24bit, {{{c.f, c.f, c.f}}});
    Fill(background, pf24bit, {{{c.g, c.g, c.g}}});
    Fill(mask, pf24bit, {{{c.a, c.a, c.a}}});
    TFixedDesktop desktop(1, 1);
    BlendOverBackground(dest, source, &background, &mask, 0, 0, kKeyColor, desktop);
    EXPECT_EQ(Pixels(dest), (Bytes(3, static_cast<std::uint8_t>(c.expected))))
        << c.f << " over " << c.g << " at " << c.a;
  }
}

// The integer form against the extended-precision recipe, for every input.
TEST(Blend, IntegerFormEqualsTheRoundedQuotientEverywhere) {
  // Alpha 0 and 255 are left out here; the next test covers them through BlendOverBackground.
  for (int a = 1; a < 255; ++a)
    for (int f = 0; f < 256; ++f)
      for (int g = 0; g < 256; ++g) {
        // As 255 is odd, the quotient never falls halfway between two integers, so the rule for
        // ties cannot matter. 16 over 240 at 200 gives 240 - 175.69 = 64.31, hence 64.
        long double v = g + static_cast<long double>((f - g) * a) / 255;
        v = std::fmax(std::fmin(v, 255.0L), 0.0L);
        ASSERT_EQ(BlendByte(f, g, a), static_cast<int>(std::nearbyint(v))) << f << " " << g << " " << a;
      }
}

TEST(Blend, KeyAlphaEdgesAndClampedBackground) {
  // Picture 4 x 1 at left -10 over a 3 x 2 desktop whose pixels count up.
  TBitmap source, background, mask, dest;
  Fill(source, pf32bit,
       {{{kKeyBlue, kKeyGreen, kKeyRed, 9}, {kKeyBlue, kKeyGreen, kKeyRed + 1, 9}, {50, 60, 70, 9}, {1, 2, 3, 9}}});
  Fill(mask, pf24bit, {{{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {128, 128, 128}}});
  Fill(background, pf24bit,
       {{{100, 101, 102}, {110, 111, 112}, {120, 121, 122}}, {{200, 201, 202}, {210, 211, 212}, {220, 221, 222}}});
  TFixedDesktop desktop(3, 2);
  // The top comes before the left: row 5 is clamped to 1, and columns -10 to -7 are clamped to 0,
  // so every pixel meets 200, 201, 202.
  BlendOverBackground(dest, source, &background, &mask, 5, -10, kKeyColor, desktop);
  EXPECT_EQ(source.PixelFormat(), pf24bit);  // converted in the caller's bitmap
  EXPECT_EQ(dest.PixelFormat(), pf24bit);
  // Key pixel passes; one byte off the key is blended like any other (alpha
  // 0: the clamped background, row 1 column 0); opaque keeps the picture.
  EXPECT_EQ(Pixels(dest), (Bytes{kKeyBlue, kKeyGreen, kKeyRed, 200, 201, 202, 50, 60, 70, BlendByte(1, 200, 128),
                                 BlendByte(2, 201, 128), BlendByte(3, 202, 128)}));

  // Columns beyond the right edge read the last desktop column.
  BlendOverBackground(dest, source, &background, &mask, -3, 2, kKeyColor, desktop);
  // Byte 3 is the blue of pixel 1. Its column 2 + 1 = 3 is clamped to 2 and row -3 to 0, and mask
  // 0 leaves the pure background, 120.
  EXPECT_EQ(dest.Scanline(0)[3], 120);
}

TEST(Blend, WithoutMaskTheResultIsThePicture) {
  std::mt19937 random(4);
  TBitmap source, background, dest;
  FillRandom(source, pf24bit, 30, 20, random);
  FillRandom(background, pf24bit, 64, 48, random);
  TFixedDesktop desktop(64, 48);
  BlendOverBackground(dest, source, &background, nullptr, 7, 9, kKeyColor, desktop);
  EXPECT_EQ(Pixels(dest), Pixels(source));
}

TEST(Blend, ReadsScreenPointsWhenNoBackgroundIsGiven) {
  struct FakeScreen : TScreenSource {
    int begins = 0, ends = 0, reads = 0;
    int DesktopWidth() const override { return 4; }
    int DesktopHeight() const override { return 4; }
    void BeginPointReads() override { ++begins; }
    void EndPointReads() override { ++ends; }
    TColor PointColor(int X, int Y) override {
      ++reads;
      // The low byte of a TColor is red, so the value lands in the third byte of a pixel.
      return static_cast<TColor>(X * 10 + Y);  // red only
    }
  } screen;
  TBitmap source, mask, dest;
  Fill(source, pf24bit, {{{kKeyBlue, kKeyGreen, kKeyRed}, {9, 9, 9}, {9, 9, 9}}});
  Fill(mask, pf24bit, {{{0, 0, 0}, {0, 0, 0}, {255, 255, 255}}});
  BlendOverBackground(dest, source, nullptr, &mask, 2, 1, kKeyColor, screen);
  // Pixel 1 lies at X = 1 + 1 = 2, Y = 2, which reads as 22; swapped coordinates would give 31.
  EXPECT_EQ(Pixels(dest), (Bytes{kKeyBlue, kKeyGreen, kKeyRed, 0, 0, 22, 9, 9, 9}));
  // The opaque pixel is read too, although its result does not depend on the background.
  EXPECT_EQ(screen.reads, 2);  // key pixels read nothing
  EXPECT_EQ(screen.begins, 1);
  EXPECT_EQ(screen.ends, 1);
}

TEST(Blend, TooSmallBackgroundOrMaskIsRefusedBeforeDestChanges) {
  TBitmap source, background, mask, dest;
  Fill(source, pf24bit, {{{1, 1, 1}, {2, 2, 2}}});
  Fill(background, pf24bit, {{{3, 3, 3}, {3, 3, 3}}});
  Fill(mask, pf24bit, {{{0, 0, 0}}});
  Fill(dest, pf32bit, {{{7, 7, 7, 7}}});
  // Against the 3-wide desktop the 2-wide background is too small; against the 2-wide one it fits,
  // so the second refusal comes from the 1-pixel mask under a 2-pixel picture.
  TFixedDesktop big(3, 1), fits(2, 1);
  EXPECT_THROW(BlendOverBackground(dest, source, &background, nullptr, 0, 0, kKeyColor, big), EGraphicsError);
  EXPECT_THROW(BlendOverBackground(dest, source, &background, &mask, 0, 0, kKeyColor, fits), EGraphicsError);
  EXPECT_EQ(Pixels(dest), (Bytes{7, 7, 7, 7}));
  EXPECT_EQ(dest.PixelFormat(), pf32bit);
}
