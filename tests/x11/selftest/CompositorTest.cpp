/*
 * Checks that the optional compositor runs beside the server and really blends. The first test
 * follows the ownership of the compositing manager selection through a stop and a restart. The
 * second shows the same translucent window on two servers, with and without a compositor, and
 * computes the expected colour for each captured point.
 */
#include "TestSupport.h"

namespace x11test {
namespace {

using CompositorTest = X11Test;

TEST_F(CompositorTest, OwnsTheScreensSelectionWhileItRuns) {
  XServer server(serverOptions(true));
  XConnection x(server.displayName());
  // Interned with the right length, the atom reads back by its exact name.
  EXPECT_EQ(x.atomName(x.atom("_NET_WM_CM_S0")), "_NET_WM_CM_S0");
  ASSERT_TRUE(server.compositorRunning());
  const xcb_window_t owner = compositingManagerOwner(x);
  EXPECT_NE(owner, static_cast<xcb_window_t>(XCB_NONE));
  WindowInspector windows(x);
  EXPECT_TRUE(windows.exists(owner));

  // Keep the pid now; it is needed after the stop and to tell the restarted process from this one.
  const pid_t firstPid = *server.compositorPid();
  server.stopCompositor();
  EXPECT_FALSE(server.compositorRunning());
  EXPECT_EQ(compositingManagerOwner(x), static_cast<xcb_window_t>(XCB_NONE));
  EXPECT_FALSE(processAlive(firstPid));

  server.startCompositor();
  EXPECT_NE(compositingManagerOwner(x), static_cast<xcb_window_t>(XCB_NONE));
  EXPECT_NE(*server.compositorPid(), firstPid);
}

// A translucent window over the pattern: blended by the compositor, or its
// premultiplied pixels shown as they are (as if over black) without one.
TEST_F(CompositorTest, TranslucentWindowIsBlendedOnlyWithACompositor) {
  const std::uint32_t argb = 0x80400000;  // alpha 128, premultiplied red 64
  const Rect frame{400, 300, 100, 80};
  for (bool compositor : {true, false}) {
    SCOPED_TRACE(compositor ? "with compositor" : "without compositor");
    XServer server(serverOptions(compositor));
    BackgroundWindow background(server.displayName());
    XConnection x(server.displayName());
    WindowInspector windows(x);
    auto client = startClient(server, {"--name", "glass", "--geometry", "100x80+400+300", "--argb", "80400000"});
    const auto window = windows.findByName("glass");
    ASSERT_TRUE(window);
    ASSERT_TRUE(windows.waitUntilViewable(*window));

    auto expected = [&](Point p) {
      if (!frame.contains(p)) return background.expectedAt(p);
      if (!compositor) return Rgb{0x40, 0x00, 0x00};
      const Rgb under = background.expectedAt(p);
      const int alpha = argb >> 24;
      auto over = [&](int premultiplied, int below) {
        // Adding 127 rounds the division to the nearest value. At (400, 300) the pattern is (144,
        // 44, 17): red becomes 64 + (144 * 127 + 127) / 255 = 64 + 72 = 136, green 22 and blue 8.
        // The sum stays within a byte, at most 64 + 127 = 191.
        return static_cast<std::uint8_t>(premultiplied + (below * (255 - alpha) + 127) / 255);
      };
      return Rgb{over(0x40, under.r), over(0, under.g), over(0, under.b)};
    };
    // Five pixels around the window are checked too, so a shadow or a shifted edge would show.
    const Rect checked{frame.x - 5, frame.y - 5, frame.width + 10, frame.height + 10};
    Image screen;
    const bool settled = waitUntil(
        [&] {
          screen = captureRect(x, checked);
          return findMismatches(screen, checked, expected, 1).empty();
        },
        5s, 20ms);
    // Works on the last picture the wait took, so the report and the saved capture agree.
    const auto wrong = findMismatches(screen, checked, expected, 1);
    EXPECT_TRUE(settled) << describe(wrong, screen, compositor ? "composited" : "plain");
    // Away from the window the composited screen is the pattern, exactly.
    const Image whole = captureScreen(x);
    const auto elsewhere = findMismatches(whole, {0, 0, 400, 1024}, backgroundPattern);
    EXPECT_TRUE(elsewhere.empty()) << describe(elsewhere, whole, "elsewhere");
  }
}

}  // namespace
}  // namespace x11test
