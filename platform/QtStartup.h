// QtStartup.h - what has to be settled before Qt's application object exists:
// the windowing platform, and whether the X display can be reached at all.
#pragma once

#include <optional>
#include <string>

namespace Platform {

// Forces Qt's xcb platform (X11 only; under a Wayland session that is
// XWayland) unless the caller asked for "offscreen" (tests). The desktop's
// scale is left as the user set it. Returns the platform Qt will use.
std::string PrepareQtEnvironment();

// nullopt when the X display can be opened; otherwise the one line that says
// it cannot, naming the display ("Lucenta12: cannot open the X display
// \":99\""). Qt's own failure is a long message followed by an abort, so the
// display is tried first with a plain connection.
std::optional<std::string> XDisplayProblem(const std::string& Title);

}  // namespace Platform
