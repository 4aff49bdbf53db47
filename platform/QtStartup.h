// QtStartup.h - what has to be settled before Qt's application object exists:
// the windowing platform, and whether the X display can be reached at all.
#pragma once

#include <optional>
#include <string>

namespace Platform {

// What the platform is chosen from.
struct TPlatformChoice {
  // QT_QPA_PLATFORM, or the argument of Qt's own "-platform" option on the
  // command line, which wins over it; empty when neither is given.
  std::string Requested;
  // WAYLAND_DISPLAY is set, or XDG_SESSION_TYPE is "wayland".
  bool WaylandSession = false;
  // Qt's Wayland platform plugin is installed.
  bool WaylandPlugin = false;
  // DISPLAY is set.
  bool XDisplayNamed = false;
};

// The value for QT_QPA_PLATFORM. A request for xcb, for wayland (of any
// kind, a fallback list like "wayland;xcb" included) or for offscreen
// (tests) stands. Otherwise: a Wayland session with the plugin installed
// gets Qt's Wayland platform, with xcb behind it (Qt's own fallback list)
// where an X display is named too, since a compositor that cannot be
// reached leaves Xwayland; any other case gets xcb.
std::string ChooseQtPlatform(const TPlatformChoice& Choice);

// The choice from this process's environment and command line; the result
// is put into QT_QPA_PLATFORM and returned. The desktop's scale is left as
// the user set it.
std::string PrepareQtEnvironment();

// nullopt when the X display can be opened; otherwise the one line that says
// it cannot, naming the display ("Lucenta12: cannot open the X display
// \":99\""). Qt's own failure is a long message followed by an abort, so the
// display is tried first with a plain connection.
std::optional<std::string> XDisplayProblem(const std::string& Title);

}  // namespace Platform
