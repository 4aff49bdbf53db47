// TestDisplay.h - a private Xvfb, an optional xcompmgr on it, and a plain
// xcb client of the test's own for drawing windows, driving the pointer with
// XTEST and reading back what the server has.
#pragma once

#include "Process.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x11s_test {

struct ScreenRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

struct XvfbOptions {
  int Width = 642;  // 642 * 3 bytes is not a multiple of 4: rows get padding
  int Height = 481;
  bool Composite = true;  // without it there is no 32-bit visual
};

// Xvfb on a display number it picks itself (-displayfd), with -noreset.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(const XvfbOptions& Options = {});
  const std::string& Name() const { return name_; }

 private:
  std::unique_ptr<Process> server_;
  std::string name_;
};

struct Rgb {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class TestClient {
 public:
  explicit TestClient(const std::string& Display);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  xcb_connection_t* Connection() const { return c_; }
  xcb_window_t Root() const { return screen_->root; }
  xcb_atom_t Atom(const std::string& Name);
  // A round trip: everything sent before has been processed.
  void Sync();

  // An override-redirect window showing Pattern (through a background pixmap,
  // so the server repaints it by itself), mapped on top, selecting EventMask.
  xcb_window_t CreatePatternWindow(const ScreenRect& Area, const std::function<Rgb(int X, int Y)>& Pattern,
                                   std::uint32_t EventMask = 0);
  xcb_window_t CreateSolidWindow(const ScreenRect& Area, Rgb Colour, std::uint32_t EventMask = 0);
  void DestroyWindow(xcb_window_t Window);

  // XTEST; each returns once the server has processed the event.
  void MovePointer(int X, int Y);
  void Press(int Button);
  void Release(int Button);
  // Press, hold, release: a poll every 10 ms must see the button down.
  void Click(int X, int Y, int Button = 1, std::chrono::milliseconds Hold = std::chrono::milliseconds(60));
  std::uint16_t ButtonMask();

  // Waits for a ButtonPress (or ButtonRelease) on Window; other events are dropped.
  std::optional<xcb_button_press_event_t> WaitForButtonEvent(xcb_window_t Window, std::uint8_t Type,
                                                             std::chrono::milliseconds Timeout);
  std::optional<xcb_button_press_event_t> WaitForButtonPress(xcb_window_t Window, std::chrono::milliseconds Timeout) {
    return WaitForButtonEvent(Window, XCB_BUTTON_PRESS, Timeout);
  }
  void DropPendingEvents();

  xcb_window_t SelectionOwner(const std::string& Selection);
  bool WaitForSelectionOwner(const std::string& Selection, bool Owned, std::chrono::milliseconds Timeout);
  // Takes the selection with a window of this client (a stand-in compositor).
  void OwnSelection(const std::string& Selection);

  std::vector<xcb_rectangle_t> ShapeRectangles(xcb_window_t Window, xcb_shape_kind_t Kind);
  bool IsShaped(xcb_window_t Window, xcb_shape_kind_t Kind);
  void SetShape(xcb_window_t Window, const std::vector<xcb_rectangle_t>& Rects);
  // Client-area top-left on the root.
  std::pair<int, int> Origin(xcb_window_t Window);

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// Runs xcompmgr (plain: no shadows) and waits until it owns _NET_WM_CM_S0.
class Compositor {
 public:
  explicit Compositor(const std::string& Display);

 private:
  std::unique_ptr<Process> process_;
};

}  // namespace x11s_test
