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
  // Starts the probe in mode and waits for its window titled caption.
  void Start(const char* mode, const char* caption) {
    Session = std::make_unique<TProgramSession>(
        PLATFORM_PROBE_PATH,
        TProgramSessionOptions{.Name = std::string("platform-") + mode, .Server = {.compositor = GetParam()}});
    Session->Start({}, {}, {mode});
    Window = Session->WaitForWindowTitled(caption, 10s);
  }

  void TearDown() override {
    if (HasFailure() && Session) Session->KeepForInspection();
  }

  bool Shows(Point p, Rgb colour, int tolerance = 0) {
    return channelDistance(captureRect(Session->X(), {p.x, p.y, 1, 1}).at(0, 0), colour) <= tolerance;
  }
  Rgb BackgroundAt(Point p) { return Session->Background().expectedAt(p); }

  std::unique_ptr<TProgramSession> Session;
  xcb_window_t Window = XCB_NONE;
};

Point At(int x, int y) { return {ProbeBounds.x + x, ProbeBounds.y + y}; }

// Motif hints that give decorations and give none.
bool Borderless(XConnection& x, xcb_window_t window) {
  const xcb_atom_t motif = x.atom("_MOTIF_WM_HINTS");
  XcbReply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x.get(), xcb_get_property(x.get(), 0, window, motif, XCB_ATOM_ANY, 0, 5), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return false;
  const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return (hints[0] & 2u) && hints[2] == 0;
}

}  // namespace

// Window shapes work with and without a compositor, so the key colour is a
// hole on both presentations.
TEST_P(PlatformOnX, AColourKeyedFormKeepsOnlyItsOtherPixels) {
  Start("keyed", "keyed probe");
  ASSERT_TRUE(waitUntil([&] { return Shows(At(20, 20), {255, 0, 0}); }, 5s)) << "the label never showed";
  // Bounding and input shape: the label's rectangle alone.
  for (ShapeKind kind : {ShapeKind::Bounding, ShapeKind::Input}) {
    const auto shape = Session->Windows().shapeRectangles(Window, kind);
    EXPECT_EQ(shapeArea(shape), 30 * 20);
    EXPECT_TRUE(shapeContains(shape, {10, 10}));
    EXPECT_TRUE(shapeContains(shape, {39, 29}));
    EXPECT_FALSE(shapeContains(shape, {9, 10}));
    EXPECT_FALSE(shapeContains(shape, {40, 29}));
  }
  EXPECT_TRUE(Shows(At(5, 5), BackgroundAt(At(5, 5))));
}

TEST_P(PlatformOnX, ALayeredFormTakesThePointerOnlyWhereItsPixelsAreNotFullyTransparent) {
  Start("layered", "layered probe");
  const bool composited = GetParam();
  std::vector<Rect> input;
  EXPECT_TRUE(waitUntil(
      [&] {
        input = Session->Windows().shapeRectangles(Window, ShapeKind::Input);
        return shapeArea(input) == 50 * 60;
      },
      5s))
      << "input shape area " << shapeArea(input);
  EXPECT_TRUE(shapeContains(input, {49, 59}));
  EXPECT_FALSE(shapeContains(input, {50, 0}));
  // Opaque white on the left; through the right half the background.
  EXPECT_TRUE(waitUntil([&] { return Shows(At(10, 10), {255, 255, 255}); }, 5s));
  EXPECT_TRUE(Shows(At(80, 10), BackgroundAt(At(80, 10))));
  if (!composited) return;
  // At constant alpha 128 the white covers the background half-way.
  Session->Mouse().click(At(10, 30));
  ASSERT_TRUE(waitUntil([&] { return Session->Program().readStdout().find("pressed") != std::string::npos; }, 5s));
  const Rgb under = BackgroundAt(At(20, 20));
  const Rgb expected{static_cast<std::uint8_t>(128 + under.r * 127 / 255),
                     static_cast<std::uint8_t>(128 + under.g * 127 / 255),
                     static_cast<std::uint8_t>(128 + under.b * 127 / 255)};
  EXPECT_TRUE(waitUntil([&] { return Shows(At(20, 20), expected, 2); }, 5s));
}

INSTANTIATE_TEST_SUITE_P(Compositor, PlatformOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& paramInfo) {
                           return paramInfo.param ? "With" : "Without";
                         });

// A form whose surface changes after its window exists gets a new window of
// the other depth in the same place, with its borderless hints again, also
// under a window manager that frames it; the old window is gone.
class ResurfacedFormOnX : public testing::TestWithParam<bool> {};

TEST_P(ResurfacedFormOnX, GetsANewWindowOfTheOtherDepthInPlace) {
  const bool underOpenbox = GetParam();
  TProgramSession session(PLATFORM_PROBE_PATH,
                          {.Name = underOpenbox ? "resurfaced-openbox" : "resurfaced", .Background = false});
  XConnection& x = session.X();
  std::unique_ptr<ChildProcess> openbox;
  if (underOpenbox) {
    openbox = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = "openbox", .environment = session.Server().environment(), .outputDirectory = session.LogFolder()});
    const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(waitUntil(
        [&] {
          XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
              x.get(), xcb_get_property(x.get(), 0, x.root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
          return reply && xcb_get_property_value_length(reply.get()) == 4;
        },
        10s))
        << "openbox never came up";
  }
  session.Start({}, {}, {"resurfaced"});
  WindowInspector& windows = session.Windows();
  const auto shown = [&] { return session.ViewableWindowTitled("resurfaced probe").value_or(XCB_NONE); };
  xcb_window_t window = XCB_NONE;
  ASSERT_TRUE(waitUntil([&] { return (window = shown()) != XCB_NONE; }, 10s)) << "the probe never showed";
  ASSERT_EQ(session.Depth(window), 24);

  int printed = 0;
  for (const char* kind : {"alpha", "opaque"}) {
    SCOPED_TRACE(kind);
    ++printed;
    session.Mouse().click(At(20, 20));
    ASSERT_TRUE(waitUntil(
        [&] {
          const std::string out = session.Program().readStdout();
          return std::count(out.begin(), out.end(), '\n') >= printed;
        },
        5s))
        << "no change reported";
    const xcb_window_t old = window;
    ASSERT_TRUE(waitUntil([&] { return (window = shown()) != XCB_NONE && window != old; }, 5s))
        << "no new window is shown";
    EXPECT_EQ(session.Depth(window), std::string(kind) == "alpha" ? 32 : 24);
    EXPECT_FALSE(windows.isViewable(old));
    EXPECT_TRUE(waitUntil([&] { return windows.geometry(window) == std::optional<Rect>(ProbeBounds); }, 5s))
        << "the new window is at " << windows.geometry(window).value_or(Rect{});
    EXPECT_TRUE(Borderless(x, window));
  }
  if (HasFailure()) session.KeepForInspection();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, ResurfacedFormOnX, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& paramInfo) {
                           return paramInfo.param ? "Openbox" : "None";
                         });
