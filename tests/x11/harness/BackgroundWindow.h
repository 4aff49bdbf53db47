#pragma once

#include "Geometry.h"
#include "XConnection.h"

#include <string>

namespace x11test {

// The colour of the background pattern at a screen point: red and green are
// the low bytes of x and y, blue holds their high nibbles. Every pixel of a
// screen up to 4096x4096 differs from all others, so a pixel drawn one
// place off (a wrong offset, a flipped row, a misplaced hole) shows.
Rgb backgroundPattern(Point screenPoint);

// An opaque override-redirect window, lowest of all top-levels, showing
// backgroundPattern() over `area` (screen coordinates). The pattern is the
// window's background pixmap, so the server repaints it by itself; the
// window lives on its own connection for as long as the object.
class BackgroundWindow {
 public:
  // Covers the whole screen.
  explicit BackgroundWindow(const std::string& displayName);
  BackgroundWindow(const std::string& displayName, Rect area);
  ~BackgroundWindow();
  BackgroundWindow(const BackgroundWindow&) = delete;
  BackgroundWindow& operator=(const BackgroundWindow&) = delete;

  xcb_window_t window() const { return window_; }
  const Rect& area() const { return area_; }
  bool covers(Point screenPoint) const { return area_.contains(screenPoint); }
  // What the screen shows at `screenPoint` where nothing else is on top;
  // throws std::out_of_range outside area().
  Rgb expectedAt(Point screenPoint) const;
  // Back below every other top-level (e.g. after a program raised past it).
  void lower();

 private:
  void create();

  XConnection connection_;
  Rect area_;
  xcb_window_t window_ = XCB_NONE;
};

}  // namespace x11test
