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

TEST(CleanDesktop, CoveredPixelsKeepTheirLastUncoveredLook) {
  std::mt19937 random(9);
  TBitmap first, capture;
  FillRandom(first, pf24bit, 20, 10, random);
  TCleanDesktop clean;
  clean.Repair(first, {});  // hidden form: everything is clean
  const Bytes desktop = Pixels(first);

  // The form at (2, 3) 5 x 4 paints itself; the capture shows it there, and
  // the rest of the display changed too.
  auto captureWithForm = [&](const TRect& At, std::uint8_t FormByte, std::uint8_t Elsewhere) {
    capture.Assign(first);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool inForm = x >= At.Left && x < At.Left + At.Width && y >= At.Top && y < At.Top + At.Height;
        for (int k = 0; k < 3; ++k) capture.Scanline(y)[3 * x + k] = inForm ? FormByte : Elsewhere;
      }
  };
  const TRect at{2, 3, 5, 4};
  captureWithForm(at, 200, 77);
  clean.Repair(capture, at);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool inForm = x >= 2 && x < 7 && y >= 3 && y < 7;
      ASSERT_EQ(capture.Scanline(y)[3 * x], inForm ? desktop[static_cast<std::size_t>(60 * y + 3 * x)] : 77)
          << x << "," << y;
    }

  // Moved to (17, 5), partly off the right edge: the new place shows what
  // the previous capture saw there (77), the old place is clean again.
  const TRect moved{17, 5, 5, 4};
  captureWithForm(moved, 201, 88);
  clean.Repair(capture, moved);
  EXPECT_EQ(capture.Scanline(6)[3 * 18], 77);
  EXPECT_EQ(capture.Scanline(4)[3 * 3], 88);
  EXPECT_EQ(clean.Clean().Scanline(4)[3 * 3], 88);
}
