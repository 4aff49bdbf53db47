// CaptureScreen against a pattern the test client draws over the whole
// screen: every byte, through shared memory and through plain GetImage.
#include "RealX.h"

#include "X11Probes.h"
#include "toolkit/Graphics.h"
#include "x11/X11Support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace X11SupportTest {
namespace {

// Differs at every pixel of a screen up to 4096 x 4096, and in each channel
// differently, so a shifted row, a wrong stride or swapped channels show.
Rgb ScreenPattern(Point P) {
  const int X = P.x, Y = P.y;
  return {static_cast<std::uint8_t>(((X >> 8) & 0xF) | (((Y >> 8) & 0xF) << 4)), static_cast<std::uint8_t>(Y & 0xFF),
          static_cast<std::uint8_t>((X * 7 + 3) & 0xFF)};
}

Rgb PixelAt(Graphics::TBitmap& Bitmap, int X, int Y) {
  const std::uint8_t* P = Bitmap.Scanline(Y) + 3 * X;
  return {P[2], P[1], P[0]};
}

// Empty when Bitmap shows Expected everywhere; otherwise the first difference.
std::string Difference(Graphics::TBitmap& Bitmap, int Width, int Height, const std::function<Rgb(Point)>& Expected) {
  std::ostringstream Out;
  if (Bitmap.PixelFormat() != Graphics::pf24bit) return "not pf24bit";
  if (Bitmap.Width() != Width || Bitmap.Height() != Height) {
    Out << "size " << Bitmap.Width() << "x" << Bitmap.Height();
    return Out.str();
  }
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const Rgb Got = PixelAt(Bitmap, X, Y), Want = Expected({X, Y});
      if (!(Got == Want)) {
        Out << "pixel (" << X << "," << Y << ") is " << int(Got.r) << "," << int(Got.g) << "," << int(Got.b)
            << ", expected " << int(Want.r) << "," << int(Want.g) << "," << int(Want.b);
        return Out.str();
      }
    }
  return {};
}

class ScopedNoShm {
 public:
  explicit ScopedNoShm(bool Force) {
    if (Force)
      setenv("LUCENTA_NO_SHM", "1", 1);
    else
      unsetenv("LUCENTA_NO_SHM");
  }
  ~ScopedNoShm() { unsetenv("LUCENTA_NO_SHM"); }
};

struct CapturePath {
  const char* Name;
  bool ForceFallback;
  bool ExpectShm;
};
void PrintTo(const CapturePath& Case, std::ostream* Out) { *Out << Case.Name; }

class CaptureTest : public testing::TestWithParam<CapturePath> {
 protected:
  void SetUp() override {
    Background = std::make_unique<PatternWindow>(Env().Display, Rect{0, 0, Env().Width, Env().Height}, ScreenPattern);
  }
  void TearDown() override { Background.reset(); }

  // A compositor repaints in its own time; without one the first capture
  // must already be right.
  std::string CaptureUntilMatches(Graphics::TBitmap& Shot, const std::function<Rgb(Point)>& Expected) {
    std::string Diff;
    const auto Attempt = [&] {
      X11Support::CaptureScreen(Shot);
      Diff = Difference(Shot, Env().Width, Env().Height, Expected);
      return Diff.empty();
    };
    if (Env().Compositor)
      WaitUntil(Attempt, std::chrono::seconds(3));
    else
      Attempt();
    return Diff;
  }

  std::unique_ptr<PatternWindow> Background;
};

TEST_P(CaptureTest, CopiesEveryPixelOfTheScreen) {
  ScopedNoShm Path(GetParam().ForceFallback);
  Graphics::TBitmap Shot;
  Shot.SetSize(3, 3);  // a bitmap of another size and format beforehand
  EXPECT_EQ(CaptureUntilMatches(Shot, ScreenPattern), "");
  EXPECT_EQ(X11Support::CaptureUsesShm(), GetParam().ExpectShm);
  EXPECT_EQ(X11Support::ScreenSize(), QSize(Env().Width, Env().Height));
}

TEST_P(CaptureTest, SeesTheProgramsOwnWindowMovedJustBefore) {
  if (Env().Compositor) GTEST_SKIP() << "a compositor shows a move only after its next repaint";
  ScopedNoShm Path(GetParam().ForceFallback);
  const Rgb Colour{200, 30, 90};
  QImage Solid(50, 40, QImage::Format_RGB32);
  Solid.fill(qRgb(Colour.r, Colour.g, Colour.b));
  PictureWindow Window(Solid, QPoint(10, 10));
  Window.ShowAndWait();

  auto WithWindowAt = [&](QPoint Corner) {
    return [=](Point P) {
      const bool Inside = Rect{Corner.x(), Corner.y(), 50, 40}.contains(P);
      return Inside ? Colour : ScreenPattern(P);
    };
  };
  Graphics::TBitmap Shot;
  ASSERT_EQ(CaptureUntilMatches(Shot, WithWindowAt({10, 10})), "");

  // No event processing between the move and the capture: the capture must
  // come after Qt's configure request on the same connection.
  Window.move(300, 200);
  X11Support::CaptureScreen(Shot);
  EXPECT_EQ(Difference(Shot, Env().Width, Env().Height, WithWindowAt({300, 200})), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureTest,
                         testing::Values(CapturePath{"SharedMemory", false, true},
                                         CapturePath{"PlainGetImage", true, false}),
                         [](const testing::TestParamInfo<CapturePath>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace X11SupportTest
