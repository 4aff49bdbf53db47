// QueryWin32Platform on differently set-up X servers, each probed by a fresh
// process: 2 only with an owner of _NET_WM_CM_S0 and a 32-bit visual.
#include "TestDisplay.h"

#include <gtest/gtest.h>

#include <memory>

namespace x11s_test {
namespace {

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
  XvfbOptions Options;
  Options.Composite = Case.Composite;
  XvfbDisplay Server(Options);
  TestClient Client(Server.Name());
  std::unique_ptr<Compositor> Manager;
  switch (Case.Selection) {
    case Owner::Nobody:
      break;
    case Owner::Xcompmgr:
      Manager = std::make_unique<Compositor>(Server.Name());
      break;
    case Owner::OtherClient:
      Client.OwnSelection("_NET_WM_CM_S0");
      break;
    case Owner::OtherScreensSelection:
      Client.OwnSelection("_NET_WM_CM_S1");
      break;
  }
  const ProcessResult Probe =
      RunToEnd({X11SUPPORT_PROBE}, {{"DISPLAY", Server.Name()}, {"QT_QPA_PLATFORM", "xcb"}}, std::chrono::seconds(20));
  EXPECT_EQ(Probe.ExitCode, 0);
  EXPECT_EQ(Probe.Stdout, Case.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PlatformDetectionTest,
    testing::Values(PlatformCase{"NoCompositor", true, Owner::Nobody, "platform=1 compositor=0\n"},
                    PlatformCase{"Xcompmgr", true, Owner::Xcompmgr, "platform=2 compositor=1\n"},
                    PlatformCase{"AnyOwnerOfTheSelection", true, Owner::OtherClient, "platform=2 compositor=1\n"},
                    PlatformCase{"OnlyAnotherScreensSelection", true, Owner::OtherScreensSelection,
                                 "platform=1 compositor=0\n"},
                    PlatformCase{"CompositorWithoutDepth32Visual", false, Owner::OtherClient,
                                 "platform=1 compositor=1\n"}),
    [](const testing::TestParamInfo<PlatformCase>& Info) { return std::string(Info.param.Name); });

// The identifier is read once; the compositor query is live.
TEST(PlatformDetection, IdentifierStaysWhileCompositorQueryFollows) {
  XvfbDisplay Server;
  const ProcessResult Probe = RunToEnd({X11SUPPORT_PROBE, "--then-own"},
                                       {{"DISPLAY", Server.Name()}, {"QT_QPA_PLATFORM", "xcb"}}, std::chrono::seconds(20));
  EXPECT_EQ(Probe.ExitCode, 0);
  EXPECT_EQ(Probe.Stdout, "platform=1 compositor=0\nplatform=1 compositor=1\n");
}

}  // namespace
}  // namespace x11s_test
