/*
 * Checks ResampleBitmap against results known in advance and against ResampleBitmapReference.
 * Small grey pictures with hand-written rows go through both functions, while noise pictures test
 * exact copying, corner weights and byte-for-byte agreement between the two. The destination's
 * size sets the scale, so a test must size it before the call; the mask is sized by the call
 * itself. The last tests cover an empty destination and bitmaps passed in two roles.
 */
#include <gtest/gtest.h>

#include <random>

#include "TestBitmaps.h"
#include "toolkit/UBmpTools.h"

using namespace UBmpTools;
using Graphics::pf24bit;
using Graphics::pf32bit;
using testing_bitmaps::Channel;
using testing_bitmaps::FillGrey32;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

// The resampler reads the wanted output size from Dest, so this has to run before the resampling
// call.
void SizeDest(TBitmap& Dest, int Width, int Height) {
  Dest.SetPixelFormat(pf32bit);
  Dest.SetSize(Width, Height);
}

}  // namespace

TEST(Resample, WorkedExamples) {
  using Rows = std::vector<std::vector<int>>;
  // Results are cut down, not rounded: in "widen 2 to 3" the middle pixel lies halfway between 0
  // and 255, and 127.5 becomes 127.
  const struct {
    const char* name;
    std::initializer_list<std::initializer_list<int>> source;
    int width, height;
    TResampleFilter filter;
    Rows expected;  // one channel (all four are equal), row by row
  } cases[] = {
      {"widen 2 to 3", {{0, 255}, {0, 255}}, 3, 2, rfAuto, {{0, 127, 255}, {0, 127, 255}}},
      {"heighten 2 to 3", {{0, 0}, {255, 255}}, 2, 3, rfAuto, {{0, 0}, {127, 127}, {255, 255}}},
      {"negative lobes clamp to 0",
       {{255, 0, 0, 255}, {255, 0, 0, 255}},
       7,
       2,
       rfLanczos3,
       {{255, 134, 0, 0, 0, 132, 255}, {255, 134, 0, 0, 0, 132, 255}}},
      {"overshoot clamps to 255",
       {{0, 255, 255, 0}, {0, 255, 255, 0}},
       7,
       2,
       rfLanczos3,
       {{0, 120, 255, 255, 255, 122, 0}, {0, 120, 255, 255, 255, 122, 0}}},
      {"negative column sums",
       {{255, 255}, {0, 0}, {0, 0}, {255, 255}},
       2,
       7,
       rfLanczos3,
       {{255, 255}, {134, 134}, {0, 0}, {0, 0}, {0, 0}, {132, 132}, {255, 255}}},
      {"one pixel everywhere", {{77}}, 3, 2, rfMitchell, {{77, 77, 77}, {77, 77, 77}}},
  };
  for (const auto& c : cases) {
    for (bool reference : {false, true}) {
      TBitmap source, dest, mask;
      FillGrey32(source, c.source);
      SizeDest(dest, c.width, c.height);
      (reference ? ResampleBitmapReference : ResampleBitmap)(source, dest, &mask, c.filter);
      Rows got, gotMask;
      for (int y = 0; y < c.height; ++y) {
        // Once all four channels are known to match channel 0, comparing that one channel with the
        // expected rows covers the whole pixel.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(Channel(dest, y, k), Channel(dest, y, 0)) << c.name;
        got.push_back(Channel(dest, y, 0));
        gotMask.push_back(Channel(mask, y, 2));
      }
      EXPECT_EQ(got, c.expected) << c.name << (reference ? " (reference)" : "");
      // The mask repeats the resampled alpha, and alpha equals the grey value in these sources, so
      // the same expected rows serve for both.
      EXPECT_EQ(gotMask, c.expected) << c.name;
    }
  }
}

TEST(Resample, EqualSizesCopyExactlyAndTheMaskCarriesAlpha) {
  std::mt19937 random(1);
  TBitmap source, dest, mask;
  FillRandom(source, pf32bit, 13, 7, random);
  SizeDest(dest, 13, 7);
  ResampleBitmap(source, dest, &mask, rfAuto);
  EXPECT_EQ(Pixels(dest), Pixels(source));
  ASSERT_EQ(mask.PixelFormat(), pf32bit);
  ASSERT_EQ(mask.Width(), 13);
  // Each of the mask's four bytes must hold the source's alpha, the fourth byte included.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      for (int k = 0; k < 4; ++k) ASSERT_EQ(mask.Scanline(y)[4 * x + k], source.Scanline(y)[4 * x + 3]);
}

// The program's own case: both axes use Lanczos-3 because the width shrinks,
// and the corner pixels come from the edge clusters of the tables.
TEST(Resample, FormPictureCorners) {
  std::mt19937 random(2);
  TBitmap source, dest;
  FillRandom(source, pf32bit, 261, 114, random);
  SizeDest(dest, 260, 127);
  ResampleBitmap(source, dest, nullptr, rfAuto);
  for (int k = 0; k < 4; ++k) {
    const int s00 = source.Scanline(0)[k], s10 = source.Scanline(0)[4 + k];
    // The weights are 255 and 1 out of 256 with the remainder dropped: s00 = 100 and s10 = 200
    // give 25700 / 256 = 100. Only source row 0 contributes, although the height grows from 114 to
    // 127.
    EXPECT_EQ(dest.Scanline(0)[k], (255 * s00 + s10) / 256);
    // The opposite corner mirrors the first: the last source pixel, 260 in row 113, has weight 255
    // and its left neighbour weight 1.
    const int a = source.Scanline(113)[4 * 259 + k], b = source.Scanline(113)[4 * 260 + k];
    EXPECT_EQ(dest.Scanline(126)[4 * 259 + k], (a + 255 * b) / 256);
  }
}

// The vectorised loops against the literal ones, on noise, which drives
// the negative lobes and the clamps hard.
TEST(Resample, FastLoopsMatchTheReference) {
  std::mt19937 random(3);
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {5, 4}, {17, 9}, {40, 33}, {261, 114}, {64, 200}};
  // Pairing the list with itself covers growing, shrinking and equal sizes, including one axis
  // growing while the other shrinks, as from 261x114 to 64x200.
  for (const auto& [sw, sh] : sizes)
    for (const auto& [dw, dh] : sizes)
      for (int f = 0; f < ResampleFilterCount; ++f) {
        TBitmap source, fast, slow, fastMask, slowMask;
        FillRandom(source, pf32bit, sw, sh, random);
        SizeDest(fast, dw, dh);
        SizeDest(slow, dw, dh);
        ResampleBitmap(source, fast, &fastMask, static_cast<TResampleFilter>(f));
        ResampleBitmapReference(source, slow, &slowMask, static_cast<TResampleFilter>(f));
        ASSERT_EQ(Pixels(fast), Pixels(slow)) << sw << "x" << sh << " to " << dw << "x" << dh << " filter " << f;
        ASSERT_EQ(Pixels(fastMask), Pixels(slowMask));
      }
}

TEST(Resample, EmptyDestinationWritesNothingButConverts) {
  TBitmap source, dest, mask;
  source.SetPixelFormat(pf24bit);
  source.SetSize(3, 3);
  dest.SetPixelFormat(pf24bit);
  dest.SetSize(0, 4);
  // With a width of 0 there are no pixels to compute, yet source and destination still become
  // 32-bit and the mask still takes the destination's 0x4 size.
  ResampleBitmap(source, dest, &mask, rfAuto);
  EXPECT_EQ(source.PixelFormat(), pf32bit);
  EXPECT_EQ(dest.PixelFormat(), pf32bit);
  EXPECT_EQ(mask.PixelFormat(), pf32bit);
  EXPECT_EQ(mask.Width(), 0);
  EXPECT_EQ(mask.Height(), 4);
}

// The destination may be neither the source nor the mask; either sharing throws EGraphicsError.
TEST(Resample, RefusesSharedBitmaps) {
  TBitmap a, b;
  FillGrey32(a, {{1, 2}});
  SizeDest(b, 2, 2);
  EXPECT_THROW(ResampleBitmap(a, a, nullptr, rfAuto), Graphics::EGraphicsError);
  EXPECT_THROW(ResampleBitmap(a, b, &b, rfAuto), Graphics::EGraphicsError);
}
