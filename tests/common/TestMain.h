// TestMain.h - the one main of the GoogleTest programs that run Qt. A
// program links `lucenta_test_main` and says once, in any of its files,
// what it needs:
//
//   LUCENTA_TEST_MAIN(Options) {
//     Options.Application = TestMain::TApplication::Platform;
//     Options.QuietOffscreenLimits = true;
//   }
//
// Programs without Qt link GTest::gtest_main instead.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace x11test {
class FakeWindowManager;
}

namespace TestMain {

enum class TApplication {
  // A bare QApplication for the whole run.
  Qt,
  // Platform::Application, initialised before the tests and taken down
  // after them (Terminate, then Run without a main form frees what is left
  // before the process's statics go). An error box no test expects fails
  // the test that caused it.
  Platform,
};

struct TOptions {
  TApplication Application = TApplication::Qt;
  // Qt's offscreen platform, or xcb on a private Xvfb of ScreenWidth x
  // ScreenHeight x 24 that lives for the whole run. On a private X server
  // the program takes, before GoogleTest's own options:
  //   --compositor       plain xcompmgr on it first
  //   --window-manager   the harness's minimal window manager on it first
  bool PrivateX = false;
  int ScreenWidth = 642;  // 642 * 3 bytes is not a multiple of 4: 24-bit rows get padding
  int ScreenHeight = 481;
  // The offscreen platform tells at every raise and shape that it cannot:
  // nothing a test looks at, so those notes are dropped.
  bool QuietOffscreenLimits = false;
  // The offscreen platform chosen with -platform rather than through the
  // environment, which programs the tests start would inherit.
  bool PlatformOnCommandLine = false;
  // Set in the environment before Qt starts.
  std::vector<std::pair<std::string, std::string>> Environment;
  // Runs before the application object exists.
  std::function<void()> BeforeApplication;
};

// Defined by each program, with LUCENTA_TEST_MAIN; Options starts with the
// defaults above.
void Configure(TOptions& Options);

// The run's private X server; Display is empty without one.
struct TPrivateX {
  std::string Display;
  int Width = 0, Height = 0;
  bool Compositor = false;
  x11test::FakeWindowManager* WindowManager = nullptr;
};
const TPrivateX& PrivateX();

// Handles Qt's events until Done() or Milliseconds have passed; Done()'s
// last value. PauseMilliseconds between rounds leaves the processor to other
// threads and processes (an X server, a thread driving the pointer) on a
// busy machine.
bool ProcessEventsUntil(const std::function<bool()>& Done, int Milliseconds, int PauseMilliseconds = 0);
void ProcessEventsFor(int Milliseconds, int PauseMilliseconds = 0);

}  // namespace TestMain

#define LUCENTA_TEST_MAIN(Options) void TestMain::Configure([[maybe_unused]] TestMain::TOptions& Options)
