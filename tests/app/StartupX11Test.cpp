// The program's start on a real X server (a private Xvfb, no window
// manager): where its window appears and how, and that "EXIT" ends it
// with status 0. What the form looks like before its picture is prepared
// is checked where that look shows: tests/deploy, unwritable directory.
#include <gtest/gtest.h>

#include "FormGeometry.h"
#include "X11Harness.h"

using namespace x11test;
using namespace std::chrono_literals;

namespace {

const Rect FormBounds = FormGeometry::MainForm().Bounds;
constexpr const char* kFormCaption = " Lucenta - Quillan - 28/06/06 ";
const Rect ButtonArea = FormGeometry::MainForm().Button;

Point OnScreen(Point formPoint) { return {FormBounds.x + formPoint.x, FormBounds.y + formPoint.y}; }

class Startup : public testing::Test {
 protected:
  Startup() { Session.Start(); }

  void TearDown() override {
    if (HasFailure()) Session.KeepForInspection();
  }

  // The program's window once it is viewable.
  xcb_window_t FormWindow() { return Session.WaitForWindowTitled(kFormCaption, 10s); }

  TProgramSession Session{
      LUCENTA12_PATH,
      {.Name = std::string("startup-") + testing::UnitTest::GetInstance()->current_test_info()->name()}};
};

}  // namespace

TEST_F(Startup, WindowAppearsBorderlessAt133By100WithItsClientSize) {
  const xcb_window_t window = FormWindow();
  WindowInspector& windows = Session.Windows();
  EXPECT_EQ(windows.geometry(window), std::optional<Rect>(FormBounds));
  EXPECT_EQ(windows.topLevelAncestor(window), window);
  EXPECT_EQ(windows.pid(window), std::optional<pid_t>(Session.Program().pid()));

  // Motif hints: flags with "decorations" (bit 1) set, and no decorations.
  XConnection& x = Session.X();
  xcb_get_property_cookie_t cookie =
      xcb_get_property(x.get(), 0, window, x.atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x.get(), cookie, nullptr));
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->format, 32);
  ASSERT_GE(xcb_get_property_value_length(reply.get()), 3 * 4);
  const auto* hints = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  EXPECT_TRUE(hints[0] & 2u) << "flags " << hints[0];
  EXPECT_EQ(hints[2], 0u) << "decorations";
}

TEST_F(Startup, AClickOnExitEndsTheProgramWithStatusZero) {
  const xcb_window_t window = FormWindow();
  Session.Mouse().click(OnScreen({ButtonArea.x + 21, ButtonArea.y + 10}), 1, 100ms);
  EXPECT_EQ(Session.WaitForExit(5s), ExitStatus::exited(0));
  EXPECT_FALSE(Session.Windows().exists(window));
}

struct TNoDisplayCase {
  const char* Display;
  const char* Expected;
};
void PrintTo(const TNoDisplayCase& noDisplay, std::ostream* out) {
  *out << "DISPLAY " << (*noDisplay.Display ? noDisplay.Display : "empty");
}

class NoDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(NoDisplay, OneLineOnStderrAndAFailureStatus) {
  TScratchFolder output("startup-no-display");
  ChildProcess program(
      {.program = LUCENTA12_PATH, .environment = {{"DISPLAY", GetParam().Display}}, .outputDirectory = output.Path()});
  const auto status = program.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(1));
  EXPECT_EQ(program.readStderr(), std::string(GetParam().Expected) + "\n");
  EXPECT_EQ(program.readStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         testing::Values(TNoDisplayCase{":5999", "Lucenta12: cannot open the X display \":5999\""},
                                         TNoDisplayCase{"",
                                                        "Lucenta12: cannot open the X display (DISPLAY is not set)"}));
