// PerPixelAlphaAvailable on differently set-up X servers, each probed by a fresh
// process: 2 only with an owner of _NET_WM_CM_S0 and a 32-bit visual.
#include "X11Harness.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace X11SupportTest {
namespace {

using namespace x11test;

// What one probe run left behind. An empty Status never equals exited(0), so a run without an exit
// status fails the comparison in the tests.
struct ProbeResult {
  std::optional<ExitStatus> Status;
  std::string Stdout;
};

// Runs the probe on Server with Qt's xcb platform; killed after 20 s.
ProbeResult RunProbe(const XServer& Server, std::vector<std::string> Arguments = {}) {
  // Declared before Probe, so it is destroyed after it and the output folder outlives the process
  // writing there.
  TScratchFolder Output("x11support-probe");
  auto Environment = Server.environment();
  // Set over whatever the environment holds, so the probe cannot come up on another Qt platform
  // such as offscreen.
  Environment["QT_QPA_PLATFORM"] = "xcb";
  ChildProcess Probe({.program = X11SUPPORT_PROBE,
                      .arguments = std::move(Arguments),
                      .environment = Environment,
                      .outputDirectory = Output.Path()});
  ProbeResult Result;
  // In --watch mode the probe waits up to 5 s three times, and a good run uses the last 5 s in
  // full to see that nothing more comes. That is 15 s at most, so a failing probe can still end
  // with its own exit code within 20 s.
  Result.Status = Probe.waitForExit(std::chrono::seconds(20));
  Result.Stdout = Probe.readStdout();
  return Result;
}

// Xvfb as the real-X tests have it; without Composite it offers no 32-bit visual.
XServerOptions SmallServer(bool Composite) {
  XServerOptions Options{.width = 642, .height = 481};
  // The X server's -extension option turns the named extension off.
  if (!Composite) Options.extraArguments = {"-extension", "Composite"};
  return Options;
}

// Who holds a compositor selection while the probe runs, and for which screen: the last one takes
// _NET_WM_CM_S1, which says nothing about screen 0.
enum class Owner { Nobody, Xcompmgr, OtherClient, OtherScreensSelection };

struct PlatformCase {
  const char* Name;
  bool Composite;  // Xvfb offers 32-bit visuals only with it
  Owner Selection;
  const char* Expected;
};

class PlatformDetectionTest : public testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformDetectionTest, ProbeReportsThePlatform) {
  const PlatformCase& Case = GetParam();
  XServer Server(SmallServer(Case.Composite));
  // Declared after Server, so the selection's holder goes away before the server does. It stays
  // alive until the test ends, since the selection must be owned for the probe's whole run.
  std::unique_ptr<SelectionHolder> Holder;
  switch (Case.Selection) {
    case Owner::Nobody:
      break;
    case Owner::Xcompmgr:
      Server.startCompositor();
      break;
    case Owner::OtherClient:
      Holder = std::make_unique<SelectionHolder>(Server.displayName(), "_NET_WM_CM_S0");
      break;
    case Owner::OtherScreensSelection:
      Holder = std::make_unique<SelectionHolder>(Server.displayName(), "_NET_WM_CM_S1");
      break;
  }
  const ProbeResult Probe = RunProbe(Server);
  EXPECT_EQ(Probe.Status, ExitStatus::exited(0));
  EXPECT_EQ(Probe.Stdout, Case.Expected);
}

// The two answers are independent: the last case has an owner of the selection but no 32-bit
// visual, so it expects compositor=1 with alpha=0. OtherClient composites nothing, which shows
// that owning the selection is what counts.
INSTANTIATE_TEST_SUITE_P(Servers, PlatformDetectionTest,
                         testing::Values(PlatformCase{"NoCompositor", true, Owner::Nobody, "alpha=0 compositor=0\n"},
                                         PlatformCase{"Xcompmgr", true, Owner::Xcompmgr, "alpha=1 compositor=1\n"},
                                         PlatformCase{"AnyOwnerOfTheSelection", true, Owner::OtherClient,
                                                      "alpha=1 compositor=1\n"},
                                         PlatformCase{"OnlyAnotherScreensSelection", true, Owner::OtherScreensSelection,
                                                      "alpha=0 compositor=0\n"},
                                         PlatformCase{"CompositorWithoutDepth32Visual", false, Owner::OtherClient,
                                                      "alpha=0 compositor=1\n"}),
                         [](const testing::TestParamInfo<PlatformCase>& Info) { return std::string(Info.param.Name); });

// A compositing manager that comes or goes while the program runs: the
// identifier follows it, and the watch tells of each change once.
struct FollowCase {
  const char* Name;
  const char* Mode;
  const char* Expected;
};

class PlatformFollowsTheCompositor : public testing::TestWithParam<FollowCase> {};

// The server starts with no compositor, and the probe itself takes the selection, so the change
// falls between two of its printed lines without any timing between processes.
TEST_P(PlatformFollowsTheCompositor, WhileTheProbeRuns) {
  XServer Server(SmallServer(true));
  const ProbeResult Probe = RunProbe(Server, {GetParam().Mode});
  // Exit codes 3 and 4 mean the watch missed the selection being taken or given up, and 5 that it
  // called once too often; the code tells these apart when the output differs.
  EXPECT_EQ(Probe.Status, ExitStatus::exited(0));
  EXPECT_EQ(Probe.Stdout, GetParam().Expected);
}

// --then-own ends after its second line, since it does not print once the selection is released.
// With --watch, "seen" is printed before the other two values are queried, so seen=1 and then
// seen=0 show that the watch had already noted each change when it called.
INSTANTIATE_TEST_SUITE_P(Changes, PlatformFollowsTheCompositor,
                         testing::Values(FollowCase{"Queried", "--then-own",
                                                    "alpha=0 compositor=0\nalpha=1 compositor=1\n"},
                                         FollowCase{"Watched", "--watch",
                                                    "alpha=0 compositor=0\nwatching: alpha=0 compositor=0\n"
                                                    "changed: seen=1 alpha=1 compositor=1\n"
                                                    "changed: seen=0 alpha=0 compositor=0\n"}),
                         [](const testing::TestParamInfo<FollowCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace X11SupportTest
