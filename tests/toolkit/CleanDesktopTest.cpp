// The snapshot path's two helpers: the area a blend reads, and the copy of
// the display without the window.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "KeyColor.h"
#include "TestBitmaps.h"
#include "toolkit/CleanDesktop.h"
#include "toolkit/UBmpTools.h"

using namespace UBmpTools;
using Graphics::EGraphicsError;
using Graphics::pf24bit;
using testing_bitmaps::FillRandom;
using testing_bitmaps::Pixels;

namespace {

bool SameRect(const TRect& A, const TRect& B) {
  return A.Left == B.Left && A.Top == B.Top && A.Width == B.Width && A.Height == B.Height;
}

// Area of Whole (pf24bit) as a bitmap of its own.
void Crop(const TBitmap& Whole, const TRect& Area, TBitmap& Part) {
  Part.SetPixelFormat(pf24bit);
  Part.SetSize(Area.Width, Area.Height);
  for (int y = 0; y < Area.Height; ++y)
    std::memcpy(Part.Scanline(y), Whole.Scanline(Area.Top + y) + 3 * Area.Left,
                3 * static_cast<std::size_t>(Area.Width));
}

}  // namespace

TEST(BackgroundArea, IsThePictureHeldOntoTheDesktop) {
  struct Case {
    int Top, Left, Width, Height;
    TRect Expected;
  };
  // A 100 x 50 desktop.
  const Case cases[] = {
      {10, 20, 30, 5, {20, 10, 30, 5}},                    // inside
      {-3, -7, 30, 5, {0, 0, 23, 2}},                      // over the top-left corner
      {48, 90, 30, 5, {90, 48, 10, 2}},                    // over the bottom-right corner
      {-20, -40, 10, 5, {0, 0, 1, 1}},                     // wholly off: the corner point
      {60, 20, 30, 5, {20, 49, 30, 1}},                    // wholly below: the last row
      {-5, -5, 200, 100, {0, 0, 100, 50}},                 // larger than the desktop
      {2147483000, 2147483000, 30000, 5, {99, 49, 1, 1}},  // no overflow
      {10, 20, 0, 5, {}},                                  // no picture
  };
  for (const Case& c : cases) {
    const TRect area = BackgroundArea(c.Top, c.Left, c.Width, c.Height, 100, 50);
    EXPECT_TRUE(SameRect(area, c.Expected)) << c.Top << "," << c.Left << " " << c.Width << "x" << c.Height << ": got "
                                            << area.Left << "," << area.Top << " " << area.Width << "x" << area.Height;
  }
  EXPECT_TRUE(SameRect(BackgroundArea(0, 0, 10, 10, 0, 0), TRect{}));
}

TEST(BackgroundArea, BlendOverTheAreaAloneEqualsBlendOverTheWholeDesktop) {
  std::mt19937 random(41);
  TBitmap desktop, source, mask, whole, part, area;
  FillRandom(desktop, pf24bit, 64, 40, random);
  TFixedDesktop wholeDesktop(64, 40);
  for (int round = 0; round < 200; ++round) {
    const int width = 1 + static_cast<int>(random() % 30);
    const int height = 1 + static_cast<int>(random() % 20);
    FillRandom(source, pf24bit, width, height, random);
    FillRandom(mask, pf24bit, width, height, random);
    // Some alphas 0 and 255, and some key pixels.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const unsigned pick = random() % 8;
        std::uint8_t* m = mask.Scanline(y) + 3 * x;
        if (pick == 0) m[0] = 0;
        if (pick == 1) m[0] = 255;
        if (pick == 2) std::memcpy(source.Scanline(y) + 3 * x, "\x10\x00\x10", 3);
      }
    const int top = static_cast<int>(random() % 80) - 30;
    const int left = static_cast<int>(random() % 110) - 40;
    BlendOverBackground(whole, source, &desktop, &mask, top, left, TestColors::kKeyColor, wholeDesktop);
    const TRect read = BackgroundArea(top, left, width, height, 64, 40);
    Crop(desktop, read, area);
    TFixedDesktop areaDesktop(read.Width, read.Height);
    BlendOverBackground(part, source, &area, &mask, top - read.Top, left - read.Left, TestColors::kKeyColor,
                        areaDesktop);
    ASSERT_EQ(Pixels(part), Pixels(whole)) << "picture " << width << "x" << height << " at " << left << "," << top;
  }
}

class CleanDesktopTest : public testing::Test {
 protected:
  // The display as it is without the window: 20 x 10, every byte distinct
  // enough; Generation changes it as other windows would.
  static std::uint8_t Display(int X, int Y, int Generation) {
    return static_cast<std::uint8_t>(X + 20 * Y + Generation);
  }

  // A capture of Area while the window (painted 250) covers Window.
  static void Capture(TBitmap& Shot, const TRect& Area, const TRect& Window, int Generation) {
    Shot.SetPixelFormat(pf24bit);
    Shot.SetSize(Area.Width, Area.Height);
    for (int y = 0; y < Area.Height; ++y)
      for (int x = 0; x < Area.Width; ++x) {
        const int dx = Area.Left + x, dy = Area.Top + y;
        const bool covered =
            dx >= Window.Left && dx < Window.Left + Window.Width && dy >= Window.Top && dy < Window.Top + Window.Height;
        for (int k = 0; k < 3; ++k) Shot.Scanline(y)[3 * x + k] = covered ? 250 : Display(dx, dy, Generation);
      }
  }

  // The byte at display point (X, Y) of a bitmap that holds Area.
  static int At(const TBitmap& Shot, const TRect& Area, int X, int Y) {
    return Shot.Scanline(Y - Area.Top)[3 * (X - Area.Left)];
  }

  TCleanDesktop clean;
  TBitmap shot;
};

TEST_F(CleanDesktopTest, WindowSizedCapturesFollowTheWindow) {
  const TRect first{2, 3, 5, 4};
  Capture(shot, first, {}, 0);  // hidden at the first capture: all clean
  clean.Record(shot, first, {});

  // Shown at the same place: the capture gets the clean look back.
  Capture(shot, first, first, 1);
  clean.Record(shot, first, first);
  EXPECT_EQ(At(shot, first, 4, 5), Display(4, 5, 0));
  EXPECT_EQ(At(clean.Pixels(), clean.Area(), 4, 5), Display(4, 5, 0));

  // Moved by two columns without a whole-display copy: the columns it left
  // stay known, the new ones are only known as the window itself.
  const TRect moved{4, 3, 5, 4};
  Capture(shot, moved, moved, 2);
  clean.Record(shot, moved, moved);
  EXPECT_EQ(At(shot, moved, 5, 4), Display(5, 4, 0));
  EXPECT_EQ(At(shot, moved, 8, 4), 250);
  EXPECT_TRUE(SameRect(clean.Area(), moved));
  EXPECT_EQ(clean.Pixels().Width(), 5);
}

TEST_F(CleanDesktopTest, AWholeDisplayCopyServesWhereverTheWindowGoes) {
  const TRect display{0, 0, 20, 10};
  const TRect window{2, 3, 5, 4};
  Capture(shot, window, {}, 0);
  clean.Record(shot, window, {});

  // Before a move: the whole display, made in the copy's own pixels, the
  // window at its place.
  clean.RecordInPlace(display, window, [&](TBitmap& Copy) { Capture(Copy, display, window, 1); });
  EXPECT_TRUE(SameRect(clean.Area(), display));
  EXPECT_EQ(At(clean.Pixels(), display, 3, 4), Display(3, 4, 0));  // under the window: the earlier look
  EXPECT_EQ(At(clean.Pixels(), display, 12, 8), Display(12, 8, 1));

  // After it, partly off the bottom-right corner: every pixel under the
  // window is known, and the copy stays display-sized.
  const TRect there{16, 7, 4, 3};
  Capture(shot, there, {16, 7, 5, 4}, 2);
  clean.Record(shot, there, {16, 7, 5, 4});
  for (int y = 7; y < 10; ++y)
    for (int x = 16; x < 20; ++x) ASSERT_EQ(At(shot, there, x, y), Display(x, y, 1)) << x << "," << y;
  EXPECT_TRUE(SameRect(clean.Area(), display));

  // Back at the first place, at a later capture: what it left is seen as it
  // is now, what it still covers as it was before the move.
  Capture(shot, window, {3, 3, 5, 4}, 3);
  clean.Record(shot, window, {3, 3, 5, 4});
  EXPECT_EQ(At(shot, window, 2, 4), Display(2, 4, 3));
  EXPECT_EQ(At(shot, window, 3, 4), Display(3, 4, 0));
}

TEST_F(CleanDesktopTest, ACaptureOfAnotherSizeThanItsAreaIsRefused) {
  Capture(shot, {0, 0, 5, 4}, {}, 0);
  EXPECT_THROW(clean.Record(shot, {0, 0, 5, 5}, {}), EGraphicsError);
  EXPECT_TRUE(clean.Pixels().Empty());
  EXPECT_THROW(clean.RecordInPlace({0, 0, 5, 5}, {},
                                   [&](TBitmap& Copy) {
                                     Capture(Copy, {0, 0, 5, 4}, {}, 0);
                                   }),
               EGraphicsError);
  EXPECT_TRUE(clean.Pixels().Empty());
}
