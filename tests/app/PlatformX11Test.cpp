// Colour-keyed and per-pixel-alpha forms of the platform layer on a real X
// server, with and without a compositing manager.
#include <gtest/gtest.h>

#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr Rect ProbeBounds{50, 50, 100, 60};

class PlatformOnX : public testing::TestWithParam<bool> {
 protected:
  void Start(const char* Mode, const char* Caption) {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Artifacts = std::make_unique<ScratchDir>(std::string("platform-") + Mode);
    XServerOptions Options;
    Options.compositor = GetParam();
    Options.logDirectory = Artifacts->path();
    Server = std::make_unique<XServer>(Options);
    Background = std::make_unique<BackgroundWindow>(Server->displayName());
    X = std::make_unique<XConnection>(Server->displayName());
    Windows = std::make_unique<WindowInspector>(*X);
    Probe = std::make_unique<ChildProcess>(ChildProcessOptions{.program = PLATFORM_PROBE_PATH,
                                                               .arguments = {Mode},
                                                               .environment = Server->environment(),
                                                               .outputDirectory = Artifacts->path()});
    auto Found = Windows->findByName(Caption, 10s);
    ASSERT_TRUE(Found) << Info->name() << ": no window";
    Window = *Found;
    ASSERT_TRUE(waitUntil([&] { return Windows->isViewable(Window); }, 10s));
  }

  void TearDown() override {
    if (HasFailure() && Artifacts) {
      Artifacts->keep();
      if (X) savePpm(captureScreen(*X), Artifacts->path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Artifacts->path() << std::endl;
    }
  }

  bool Shows(Point P, Rgb Colour, int Tolerance = 0) {
    return channelDistance(captureRect(*X, {P.x, P.y, 1, 1}).at(0, 0), Colour) <= Tolerance;
  }

  std::unique_ptr<ScratchDir> Artifacts;
  std::unique_ptr<XServer> Server;
  std::unique_ptr<BackgroundWindow> Background;
  std::unique_ptr<XConnection> X;
  std::unique_ptr<WindowInspector> Windows;
  std::unique_ptr<ChildProcess> Probe;
  xcb_window_t Window = XCB_NONE;
};

Point At(int X, int Y) { return {ProbeBounds.x + X, ProbeBounds.y + Y}; }

}  // namespace

// Window shapes work with and without a compositor, so the key colour is a
// hole on both presentations.
TEST_P(PlatformOnX, AColourKeyedFormKeepsOnlyItsOtherPixels) {
  Start("keyed", "keyed probe");
  ASSERT_TRUE(waitUntil([&] { return Shows(At(20, 20), {255, 0, 0}); }, 5s)) << "the label never showed";
  // Bounding and input shape: the label's rectangle alone.
  for (ShapeKind Kind : {ShapeKind::Bounding, ShapeKind::Input}) {
    const auto Shape = Windows->shapeRectangles(Window, Kind);
    EXPECT_EQ(shapeArea(Shape), 30 * 20);
    EXPECT_TRUE(shapeContains(Shape, {10, 10}));
    EXPECT_TRUE(shapeContains(Shape, {39, 29}));
    EXPECT_FALSE(shapeContains(Shape, {9, 10}));
    EXPECT_FALSE(shapeContains(Shape, {40, 29}));
  }
  EXPECT_TRUE(Shows(At(5, 5), Background->expectedAt(At(5, 5))));
}

TEST_P(PlatformOnX, ALayeredFormTakesThePointerOnlyWhereItsPixelsAreNotFullyTransparent) {
  Start("layered", "layered probe");
  const bool Composited = GetParam();
  std::vector<Rect> Input;
  EXPECT_TRUE(waitUntil(
      [&] {
        Input = Windows->shapeRectangles(Window, ShapeKind::Input);
        return shapeArea(Input) == 50 * 60;
      },
      5s))
      << "input shape area " << shapeArea(Input);
  EXPECT_TRUE(shapeContains(Input, {49, 59}));
  EXPECT_FALSE(shapeContains(Input, {50, 0}));
  // Opaque white on the left; through the right half the background.
  EXPECT_TRUE(waitUntil([&] { return Shows(At(10, 10), {255, 255, 255}); }, 5s));
  EXPECT_TRUE(Shows(At(80, 10), Background->expectedAt(At(80, 10))));
  if (!Composited) return;
  // At constant alpha 128 the white covers the background half-way.
  Pointer Mouse(*X);
  Mouse.click(At(10, 30));
  ASSERT_TRUE(waitUntil([&] { return Probe->readStdout().find("pressed") != std::string::npos; }, 5s));
  const Rgb Under = Background->expectedAt(At(20, 20));
  const Rgb Expected{static_cast<std::uint8_t>(128 + Under.r * 127 / 255), static_cast<std::uint8_t>(128 + Under.g * 127 / 255),
                     static_cast<std::uint8_t>(128 + Under.b * 127 / 255)};
  EXPECT_TRUE(waitUntil([&] { return Shows(At(20, 20), Expected, 2); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Compositor, PlatformOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "With" : "Without"; });
