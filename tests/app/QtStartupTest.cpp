// Which of Qt's platforms the program asks for: Wayland in a Wayland session
// where the plugin is installed (with X11 behind it where an X display is
// named), X11 otherwise, and whatever the user asked for by QT_QPA_PLATFORM
// or -platform when it is one the program can run on.
#include <gtest/gtest.h>

#include "QtStartup.h"

using Platform::ChooseQtPlatform;
using Platform::TPlatformChoice;

namespace {

struct TCase {
  const char* Name;
  TPlatformChoice Choice;
  const char* Want;
};

void PrintTo(const TCase& Case, std::ostream* Out) { *Out << Case.Name; }

class QtPlatformChoice : public testing::TestWithParam<TCase> {};

TEST_P(QtPlatformChoice, IsTheOneTheSessionAndTheUserCallFor) {
  EXPECT_EQ(ChooseQtPlatform(GetParam().Choice), GetParam().Want);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, QtPlatformChoice,
    testing::Values(TCase{"X11Session", {"", false, false, true}, "xcb"},
                    TCase{"WaylandWithXwayland", {"", true, true, true}, "wayland;xcb"},
                    TCase{"WaylandWithoutXwayland", {"", true, true, false}, "wayland"},
                    // No plugin: Xwayland, or the one line saying that no X display opens.
                    TCase{"WaylandWithoutThePlugin", {"", true, false, true}, "xcb"},
                    TCase{"NothingAtAll", {"", false, false, false}, "xcb"},
                    TCase{"XcbForcedInAWaylandSession", {"xcb", true, true, true}, "xcb"},
                    TCase{"WaylandAskedFor", {"wayland", false, true, true}, "wayland"},
                    TCase{"TheUsersFallbackListStands", {"wayland;xcb", true, true, true}, "wayland;xcb"},
                    TCase{"OffscreenForTests", {"offscreen", true, true, true}, "offscreen"},
                    // A platform the program cannot show its window on is not taken.
                    TCase{"AnUnusablePlatformIsPassedOver", {"eglfs", true, true, false}, "wayland"},
                    TCase{"AnUnusablePlatformOnX11", {"minimal", false, false, true}, "xcb"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
