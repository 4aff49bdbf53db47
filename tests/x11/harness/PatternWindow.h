#pragma once

#include "Geometry.h"
#include "XConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace x11test {

// A pixmap of the root's depth holding `pattern` over `area` (the pattern
// gets screen coordinates), for a window's background; the caller frees it.
xcb_pixmap_t uploadPattern(XConnection& connection, Rect area, const std::function<Rgb(Point)>& pattern);

// Another program's window, as far as the program under test can tell: an
// opaque override-redirect window on a connection of its own, mapped on top
// of the others, showing a pattern (its background pixmap, so the server
// repaints it by itself). With button events in `eventMask` a press on it
// grabs the pointer for this connection, as it would for any client; the
// events are read back here.
class PatternWindow {
 public:
  PatternWindow(const std::string& displayName, Rect area, const std::function<Rgb(Point)>& pattern,
                std::uint32_t eventMask = 0);
  PatternWindow(const std::string& displayName, Rect area, Rgb colour, std::uint32_t eventMask = 0);
  ~PatternWindow();
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  xcb_window_t window() const { return window_; }
  const Rect& area() const { return area_; }

  // The next ButtonPress (or ButtonRelease) the window gets within
  // `timeout`; other events are dropped on the way.
  std::optional<xcb_button_press_event_t> waitForButtonEvent(std::uint8_t type, std::chrono::milliseconds timeout);
  std::optional<xcb_button_press_event_t> waitForButtonPress(std::chrono::milliseconds timeout) {
    return waitForButtonEvent(XCB_BUTTON_PRESS, timeout);
  }
  // Forgets every event that has arrived so far.
  void dropPendingEvents();

 private:
  XConnection connection_;
  Rect area_;
  xcb_window_t window_ = XCB_NONE;
};

}  // namespace x11test
