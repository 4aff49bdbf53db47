// Guarded.h - code run on behalf of a handler, as the handler itself is run:
// an exception that escapes it is shown in the application's error box and
// the program goes on. For work that reaches the program from outside the
// handlers the controls call (a window-system callback, a form being built).
#pragma once

#include <functional>

namespace Platform {

// Runs Body; reports a std::exception (or anything else) that escapes it.
void RunGuarded(const std::function<void()>& Body);

}  // namespace Platform
