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
constexpr const char* FormCaption = " Lucenta - Quillan - 28/06/06 ";
const Rect ButtonArea = FormGeometry::MainForm().Button;

Point OnScreen(Point FormPoint) { return {FormBounds.x + FormPoint.x, FormBounds.y + FormPoint.y}; }

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    const auto* Info = testing::UnitTest::GetInstance()->current_test_info();
    Artifacts = std::make_unique<TScratchFolder>(std::string("startup-") + Info->name());
    XServerOptions Options;
    Options.logDirectory = Artifacts->Path();
    Server = std::make_unique<XServer>(Options);
    Background = std::make_unique<BackgroundWindow>(Server->displayName());
    X = std::make_unique<XConnection>(Server->displayName());
    Windows = std::make_unique<WindowInspector>(*X);
    Program = std::make_unique<ChildProcess>(ChildProcessOptions{
        .program = LUCENTA12_PATH,
        .environment = Server->environment(),
        .outputDirectory = Artifacts->Path(),
    });
  }

  void TearDown() override {
    if (HasFailure()) {
      Artifacts->Keep();
      savePpm(captureScreen(*X), Artifacts->Path() / "screen.ppm");
      std::cout << "logs and a capture kept in " << Artifacts->Path() << std::endl;
    }
  }

  // The program's window once it is viewable.
  xcb_window_t FormWindow() {
    auto Window = Windows->findByName(FormCaption, 10s);
    if (!Window) throw std::runtime_error("the form's window never appeared");
    if (!waitUntil([&] { return Windows->isViewable(*Window); }, 10s))
      throw std::runtime_error("the form's window was never mapped");
    return *Window;
  }

  std::unique_ptr<TScratchFolder> Artifacts;
  std::unique_ptr<XServer> Server;
  std::unique_ptr<BackgroundWindow> Background;
  std::unique_ptr<XConnection> X;
  std::unique_ptr<WindowInspector> Windows;
  std::unique_ptr<ChildProcess> Program;
};

}  // namespace

TEST_F(Startup, WindowAppearsBorderlessAt133By100WithItsClientSize) {
  const xcb_window_t Window = FormWindow();
  EXPECT_EQ(Windows->geometry(Window), std::optional<Rect>(FormBounds));
  EXPECT_EQ(Windows->topLevelAncestor(Window), Window);
  EXPECT_EQ(Windows->pid(Window), std::optional<pid_t>(Program->pid()));

  // Motif hints: flags with "decorations" (bit 1) set, and no decorations.
  xcb_get_property_cookie_t Cookie =
      xcb_get_property(X->get(), 0, Window, X->atom("_MOTIF_WM_HINTS"), XCB_ATOM_ANY, 0, 5);
  XcbReply<xcb_get_property_reply_t> Reply(xcb_get_property_reply(X->get(), Cookie, nullptr));
  ASSERT_TRUE(Reply);
  ASSERT_EQ(Reply->format, 32);
  ASSERT_GE(xcb_get_property_value_length(Reply.get()), 3 * 4);
  const auto* Hints = static_cast<const std::uint32_t*>(xcb_get_property_value(Reply.get()));
  EXPECT_TRUE(Hints[0] & 2u) << "flags " << Hints[0];
  EXPECT_EQ(Hints[2], 0u) << "decorations";
}

TEST_F(Startup, AClickOnExitEndsTheProgramWithStatusZero) {
  const xcb_window_t Window = FormWindow();
  Pointer Mouse(*X);
  Mouse.click(OnScreen({ButtonArea.x + 21, ButtonArea.y + 10}), 1, 100ms);
  const auto Status = Program->waitForExit(5s);
  ASSERT_TRUE(Status) << "still running 5 s after the click";
  EXPECT_EQ(*Status, ExitStatus::exited(0));
  EXPECT_FALSE(Windows->exists(Window));
}

struct TNoDisplayCase {
  const char* Display;
  const char* Expected;
};
void PrintTo(const TNoDisplayCase& Case, std::ostream* Out) {
  *Out << "DISPLAY " << (*Case.Display ? Case.Display : "empty");
}

class NoDisplay : public testing::TestWithParam<TNoDisplayCase> {};

TEST_P(NoDisplay, OneLineOnStderrAndAFailureStatus) {
  TScratchFolder Output("startup-no-display");
  ChildProcess Program(
      {.program = LUCENTA12_PATH, .environment = {{"DISPLAY", GetParam().Display}}, .outputDirectory = Output.Path()});
  const auto Status = Program.waitForExit(10s);
  ASSERT_TRUE(Status);
  EXPECT_EQ(*Status, ExitStatus::exited(1));
  EXPECT_EQ(Program.readStderr(), std::string(GetParam().Expected) + "\n");
  EXPECT_EQ(Program.readStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay,
                         testing::Values(TNoDisplayCase{":5999", "Lucenta12: cannot open the X display \":5999\""},
                                         TNoDisplayCase{"",
                                                        "Lucenta12: cannot open the X display (DISPLAY is not set)"}));
