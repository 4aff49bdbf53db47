#include <gtest/gtest.h>

#include <random>

#include "FormPixels.h"
#include "../toolkit/TestBitmaps.h"

using namespace FormPixels;
using Graphics::pf24bit;
using Graphics::pf32bit;
using testing_bitmaps::Fill;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;
using Bytes = std::vector<std::uint8_t>;

namespace {
constexpr TColor kKey = 0x100010;

void GreyMask(TBitmap& Mask, std::initializer_list<int> Alphas) {
  Mask.SetPixelFormat(pf24bit);
  Mask.SetSize(static_cast<int>(Alphas.size()), 1);
  int x = 0;
  for (int a : Alphas) {
    for (int k = 0; k < 3; ++k) Mask.Scanline(0)[3 * x + k] = static_cast<std::uint8_t>(a);
    ++x;
  }
}
}  // namespace

TEST(LayerPicture, PremultipliesByTheMaskExactly) {
  TBitmap picture, mask;
  Fill(picture, pf32bit,
       {{{1, 1, 1, 9}, {1, 1, 1, 9}, {100, 100, 100, 9}, {200, 200, 200, 9}, {7, 8, 9, 9}, {7, 8, 9, 9}}});
  GreyMask(mask, {127, 128, 128, 200, 255, 0});
  PremultiplyByMask(picture, mask);
  EXPECT_EQ(Pixels(picture),
            (Bytes{0, 0, 0, 127, 1, 1, 1, 128, 50, 50, 50, 128, 157, 157, 157, 200, 7, 8, 9, 255, 0, 0, 0, 0}));

  // Every byte against the rounded quotient.
  for (int c = 0; c < 256; ++c)
    for (int a = 0; a < 256; ++a) {
      TBitmap p, m;
      Fill(p, pf32bit, {{{c, c, c, 0}}});
      GreyMask(m, {a});
      PremultiplyByMask(p, m);
      ASSERT_EQ(p.Scanline(0)[0], static_cast<int>(std::nearbyint(c * a / 255.0L))) << c << " " << a;
    }
}

TEST(LayerPicture, KeysEveryPixelThatIsNotFullyOpaque) {
  TBitmap picture, mask;
  Fill(picture, pf24bit, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  GreyMask(mask, {254, 255, 0});
  FillNonOpaqueWithKey(picture, mask, kKey);
  EXPECT_EQ(Pixels(picture), (Bytes{16, 0, 16, 4, 5, 6, 16, 0, 16}));
}

TEST(LayerPicture, OverlayTakesTheLookWhereItIsNotTheKey) {
  TBitmap target, look;
  Fill(target, pf32bit, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}});
  // Key colour with blue and red different, to catch swapped components.
  const TColor key = 0x300020;  // red 0x20, blue 0x30
  Fill(look, pf24bit, {{{0x30, 0, 0x20}, {0x20, 0, 0x30}, {50, 60, 70}}});
  OverlayLook(target, look, key);
  EXPECT_EQ(Pixels(target), (Bytes{1, 2, 3, 4, 0x20, 0, 0x30, 255, 50, 60, 70, 255}));
}
