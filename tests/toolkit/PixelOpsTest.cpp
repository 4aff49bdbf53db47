// The layered picture's pixel work: exact bytes on small fixtures, every
// colour and alpha byte pair, and noise at widths around the blocks of the
// AVX2 build (ctest runs these once more with the plain build forced).
#include "KeyColor.h"
#include "toolkit/PixelOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "TestBitmaps.h"

using namespace PixelOps;
using Graphics::EGraphicsError;
using Graphics::pf24bit;
using Graphics::pf32bit;
using Graphics::TPixelFormat;
using testing_bitmaps::Fill;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;
using Bytes = std::vector<std::uint8_t>;

namespace {
using namespace TestColors;

void GreyMask(TBitmap& Mask, std::initializer_list<int> Alphas) {
  Mask.SetPixelFormat(pf24bit);
  Mask.SetSize(static_cast<int>(Alphas.size()), 1);
  int x = 0;
  for (int a : Alphas) {
    for (int k = 0; k < 3; ++k) Mask.Scanline(0)[3 * x + k] = static_cast<std::uint8_t>(a);
    ++x;
  }
}

// Widths below, at and past the premultiply's blocks (8 pixels, read 10
// ahead from a 3-byte mask) and long rows.
std::vector<int> Widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 27; ++w) widths.push_back(w);
  for (int w : {63, 64, 65, 261}) widths.push_back(w);
  return widths;
}
}  // namespace

TEST(PixelOps, PremultipliesByTheMaskExactly) {
  TBitmap picture, mask;
  Fill(picture, pf32bit,
       {{{1, 1, 1, 9}, {1, 1, 1, 9}, {100, 100, 100, 9}, {200, 200, 200, 9}, {7, 8, 9, 9}, {7, 8, 9, 9}}});
  GreyMask(mask, {127, 128, 128, 200, 255, 0});
  PremultiplyByMask(picture, mask);
  EXPECT_EQ(Pixels(picture),
            (Bytes{0, 0, 0, 127, 1, 1, 1, 128, 50, 50, 50, 128, 157, 157, 157, 200, 7, 8, 9, 255, 0, 0, 0, 0}));

  // Every byte pair against the rounded quotient: colour c in row c, alpha a
  // in column a, so that whole blocks of both builds see every pair.
  picture.SetPixelFormat(pf24bit);
  picture.SetSize(256, 256);
  mask.SetSize(256, 256);
  for (int c = 0; c < 256; ++c)
    for (int a = 0; a < 256; ++a) {
      for (int k = 0; k < 3; ++k) picture.Scanline(c)[3 * a + k] = static_cast<std::uint8_t>(c);
      for (int k = 0; k < 3; ++k) mask.Scanline(c)[3 * a + k] = static_cast<std::uint8_t>(a);
    }
  PremultiplyByMask(picture, mask);
  ASSERT_EQ(picture.PixelFormat(), pf32bit);
  for (int c = 0; c < 256; ++c)
    for (int a = 0; a < 256; ++a) {
      const std::uint8_t* p = picture.Scanline(c) + 4 * a;
      const auto expected = static_cast<int>(std::nearbyint(c * a / 255.0L));
      ASSERT_EQ(p[0], expected) << c << " " << a;
      ASSERT_EQ(p[2], expected) << c << " " << a;
      ASSERT_EQ(p[3], a) << c << " " << a;
    }
}

// Noise in every byte, the alpha from byte 0 of a 3- or 4-byte mask that is
// larger than the picture and whose other bytes are noise too.
TEST(PixelOps, PremultiplyMatchesThePerPixelRuleOnNoise) {
  std::mt19937 random(31);
  for (TPixelFormat maskFormat : {pf24bit, pf32bit})
    for (int width : Widths())
      for (int height : {1, 3}) {
        TBitmap picture, mask;
        FillRandom(picture, pf32bit, width, height, random);
        FillRandom(mask, maskFormat, width + static_cast<int>(random() % 3), height + 1, random);
        const int maskBpp = Graphics::BytesPerPixel(maskFormat);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x)
            if (random() % 4 == 0) mask.Scanline(y)[maskBpp * x] = random() % 2 ? 255 : 0;
        const Bytes before = Pixels(picture);
        PremultiplyByMask(picture, mask);
        Bytes expected;
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const int a = mask.Scanline(y)[maskBpp * x];
            const std::size_t p = 4 * (static_cast<std::size_t>(y) * width + x);
            for (int k = 0; k < 3; ++k)
              expected.push_back(static_cast<std::uint8_t>(std::lround(before[p + k] * a / 255.0)));
            expected.push_back(static_cast<std::uint8_t>(a));
          }
        ASSERT_EQ(Pixels(picture), expected) << width << "x" << height << " mask bpp " << maskBpp;
      }
}

TEST(PixelOps, KeysEveryPixelThatIsNotFullyOpaque) {
  TBitmap picture, mask;
  Fill(picture, pf24bit, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  GreyMask(mask, {254, 255, 0});
  FillNonOpaqueWithKey(picture, mask, kKeyColor);
  EXPECT_EQ(Pixels(picture), (Bytes{kKeyBlue, kKeyGreen, kKeyRed, 4, 5, 6, kKeyBlue, kKeyGreen, kKeyRed}));
  // A 32-bit picture keeps its fourth byte.
  Fill(picture, pf32bit, {{{1, 2, 3, 4}, {5, 6, 7, 8}}});
  GreyMask(mask, {0, 255});
  FillNonOpaqueWithKey(picture, mask, kKeyColor);
  EXPECT_EQ(Pixels(picture), (Bytes{kKeyBlue, kKeyGreen, kKeyRed, 4, 5, 6, 7, 8}));
}

TEST(PixelOps, OverlayTakesTheLookWhereItIsNotTheKey) {
  TBitmap target, look;
  Fill(target, pf32bit, {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}});
  // Key colour with blue and red different, to catch swapped components.
  const TColor key = 0x300020;  // red 0x20, blue 0x30
  Fill(look, pf24bit, {{{0x30, 0, 0x20}, {0x20, 0, 0x30}, {50, 60, 70}}});
  OverlayLook(target, look, key);
  EXPECT_EQ(Pixels(target), (Bytes{1, 2, 3, 4, 0x20, 0, 0x30, 255, 50, 60, 70, 255}));
}

// A mask or look too small is refused before the picture changes format.
TEST(PixelOps, RefusesCoversSmallerThanThePicture) {
  TBitmap picture, small;
  Fill(picture, pf24bit, {{{1, 2, 3}, {4, 5, 6}}});
  GreyMask(small, {255});
  EXPECT_THROW(PremultiplyByMask(picture, small), EGraphicsError);
  EXPECT_THROW(FillNonOpaqueWithKey(picture, small, kKeyColor), EGraphicsError);
  EXPECT_THROW(OverlayLook(picture, small, kKeyColor), EGraphicsError);
  EXPECT_EQ(picture.PixelFormat(), pf24bit);
  EXPECT_EQ(Pixels(picture), (Bytes{1, 2, 3, 4, 5, 6}));
}
