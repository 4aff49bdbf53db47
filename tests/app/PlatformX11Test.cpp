// Colour-keyed and per-pixel-alpha forms of the platform layer on a real X
// server, with and without a compositing manager, and a form whose surface
// changes while it is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;

namespace {

constexpr Rect ProbeBounds{50, 50, 100, 60};

class PlatformOnX : public testing::TestWithParam<bool> {
 protected:
  void Start(const char* Mode, const char* Caption) {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Artifacts = std::make_unique<TScratchFolder>(std::string("platform-") + Mode);
    XServerOptions Options;
    Options.compositor = GetParam();
    Options.logDirectory = Artifacts->Path();
    Server = std::make_unique<XServer>(Options);
    Background = std::make_unique<BackgroundWindow>(Server->displayName());
    X = std::make_unique<XConnection>(Server->displayName());
    Windows = std::make_unique<WindowInspector>(*X);
    Probe = std::make_unique<ChildProcess>(ChildProcessOptions{.program = PLATFORM_PROBE_PATH,
                                                               .arguments = {Mode},
                                                               .environment = Server->environment(),
                                                               .outputDirectory = Artifacts->Path()});
    auto Found = Windows->findByName(Caption, 10s);
    ASSERT_TRUE(Found) << Info->name() << ": no window";
    Window = *Found;
    ASSERT_TRUE(waitUntil([&] { return Windows->isViewable(Window); }, 10s));
  }

  void TearDown() override {
    if (HasFailure() && Artifacts) {
      Artifacts->Keep();
      if (X) savePpm(captureScreen(*X), Artifacts->Path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Artifacts->Path() << std::endl;
    }
  }

  bool Shows(Point P, Rgb Colour, int Tolerance = 0) {
    return channelDistance(captureRect(*X, {P.x, P.y, 1, 1}).at(0, 0), Colour) <= Tolerance;
  }

  std::unique_ptr<TScratchFolder> Artifacts;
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
  const Rgb Expected{static_cast<std::uint8_t>(128 + Under.r * 127 / 255),
                     static_cast<std::uint8_t>(128 + Under.g * 127 / 255),
                     static_cast<std::uint8_t>(128 + Under.b * 127 / 255)};
  EXPECT_TRUE(waitUntil([&] { return Shows(At(20, 20), Expected, 2); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Compositor, PlatformOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "With" : "Without"; });

// A form whose surface changes after its window exists gets a new window of
// the other depth in the same place, with its borderless hints again, also
// under a window manager that frames it; the old window is gone.
class ResurfacedFormOnX : public testing::TestWithParam<bool> {};

TEST_P(ResurfacedFormOnX, GetsANewWindowOfTheOtherDepthInPlace) {
  const bool UnderOpenbox = GetParam();
  TScratchFolder Artifacts(UnderOpenbox ? "resurfaced-openbox" : "resurfaced");
  XServerOptions Options;
  Options.logDirectory = Artifacts.Path();
  XServer Server(Options);
  XConnection X(Server.displayName());
  std::unique_ptr<ChildProcess> Openbox;
  if (UnderOpenbox) {
    Openbox = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = "openbox", .environment = Server.environment(), .outputDirectory = Artifacts.Path()});
    const xcb_atom_t Check = X.atom("_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(waitUntil(
        [&] {
          XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(
              X.get(), xcb_get_property(X.get(), 0, X.root(), Check, XCB_ATOM_WINDOW, 0, 1), nullptr));
          return Reply && xcb_get_property_value_length(Reply.get()) == 4;
        },
        10s))
        << "openbox never came up";
  }
  WindowInspector Windows(X);
  ChildProcess Probe(ChildProcessOptions{.program = PLATFORM_PROBE_PATH,
                                         .arguments = {"resurfaced"},
                                         .environment = Server.environment(),
                                         .outputDirectory = Artifacts.Path()});
  const auto Shown = [&] {
    for (xcb_window_t Window : Windows.windowsNamed("resurfaced probe"))
      if (Windows.isViewable(Window)) return Window;
    return xcb_window_t{XCB_NONE};
  };
  const auto Depth = [&](xcb_window_t Window) {
    XcbReply<xcb_get_geometry_reply_t> Reply(
        xcb_get_geometry_reply(X.get(), xcb_get_geometry(X.get(), Window), nullptr));
    return Reply ? int{Reply->depth} : 0;
  };
  // Motif hints that give decorations and give none.
  const auto Borderless = [&](xcb_window_t Window) {
    const xcb_atom_t Motif = X.atom("_MOTIF_WM_HINTS");
    XcbReply<xcb_get_property_reply_t> Reply(
        xcb_get_property_reply(X.get(), xcb_get_property(X.get(), 0, Window, Motif, XCB_ATOM_ANY, 0, 5), nullptr));
    if (!Reply || Reply->format != 32 || xcb_get_property_value_length(Reply.get()) < 12) return false;
    const auto* Hints = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply.get()));
    return (Hints[0] & 2u) && Hints[2] == 0;
  };
  xcb_window_t Window = XCB_NONE;
  ASSERT_TRUE(waitUntil([&] { return (Window = Shown()) != XCB_NONE; }, 10s)) << "the probe never showed";
  ASSERT_EQ(Depth(Window), 24);

  Pointer Mouse(X);
  int Printed = 0;
  for (const char* Kind : {"alpha", "opaque"}) {
    SCOPED_TRACE(Kind);
    ++Printed;
    Mouse.click(At(20, 20));
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::string Out = Probe.readStdout();
          return std::count(Out.begin(), Out.end(), '\n') >= Printed;
        },
        5s))
        << "no change reported";
    const xcb_window_t Old = Window;
    ASSERT_TRUE(waitUntil([&] { return (Window = Shown()) != XCB_NONE && Window != Old; }, 5s))
        << "no new window is shown";
    EXPECT_EQ(Depth(Window), std::string(Kind) == "alpha" ? 32 : 24);
    EXPECT_FALSE(Windows.isViewable(Old));
    EXPECT_TRUE(waitUntil([&] { return Windows.geometry(Window) == std::optional<Rect>(ProbeBounds); }, 5s))
        << "the new window is at " << Windows.geometry(Window).value_or(Rect{});
    EXPECT_TRUE(Borderless(Window));
  }
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ResurfacedFormOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& Info) { return Info.param ? "Openbox" : "None"; });
