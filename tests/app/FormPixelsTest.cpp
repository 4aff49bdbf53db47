#include <gtest/gtest.h>

#include <random>

#include "FormPixels.h"
#include "../toolkit/TestBitmaps.h"

using namespace FormPixels;
using Graphics::pf24bit;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;
using Bytes = std::vector<std::uint8_t>;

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
