// SnapshotScreen.h - the program on a private X server without a compositor,
// over the harness's background (a program session), and what the tests need to watch it: its
// window, the form's pixels on screen against the expected composite, and a
// marker window that tells when the program has made a composite.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExpectedLook.h"
#include "X11Harness.h"

namespace SnapshotTest {

// Every composite raises the form (it activates the form and brings it to
// the front before it captures the display) and nothing else does while
// the program runs. A small window put above the form thus tells, once the
// form is above it again, that a composite was made since.
class TCompositeMarker {
 public:
  TCompositeMarker(const std::string& DisplayName, x11test::XConnection& Connection, x11test::Rect Area);
  // Puts the marker above every window; returns once the server has done it.
  void Arm();
  // Whether Form lies above the marker in the stacking order.
  bool FormAbove(xcb_window_t Form) const;

 private:
  x11test::BackgroundWindow window_;
  x11test::XConnection& connection_;
};

struct TSnapshotScreenOptions {
  int Width = 1280;
  int Height = 1024;
  // Where the program's output and the captures of a failure go.
  std::string ArtifactPrefix = "snapshot";
};

class TSnapshotScreen {
 public:
  explicit TSnapshotScreen(const TSnapshotScreenOptions& Options = {});
  ~TSnapshotScreen();

  x11test::XConnection& X() { return session_.X(); }
  x11test::WindowInspector& Windows() { return session_.Windows(); }
  x11test::Pointer& Mouse() { return session_.Mouse(); }
  x11test::ChildProcess& Program() { return session_.Program(); }
  x11test::XServer& Server() { return session_.Server(); }
  TCompositeMarker& Marker() { return *marker_; }
  xcb_window_t Form() const { return form_; }
  x11test::Rect FormBounds() const;

  // Waits until the form is viewable and the startup's composites are over
  // (no composite for a while); false if that never happens.
  bool StartedAndSettled(std::chrono::milliseconds Timeout = std::chrono::seconds(20));
  // Arms the marker and waits until no composite comes for Quiet; false if
  // composites go on for Timeout.
  bool Quiet(std::chrono::milliseconds Quiet = std::chrono::milliseconds(1500),
             std::chrono::milliseconds Timeout = std::chrono::seconds(15));

  // Form pixels on screen (outside the controls and the screen's edges)
  // that differ from Expected; at most Limit of them.
  std::vector<x11test::PixelMismatch> Mismatches(const TExpectedComposite& Expected, std::size_t Limit = 10);
  // Waits until the form stands at Expected.Origin() and shows Expected,
  // looking every Interval.
  bool Shows(const TExpectedComposite& Expected, std::chrono::milliseconds Timeout = std::chrono::seconds(10),
             std::chrono::milliseconds Interval = std::chrono::milliseconds(5));

  // The input focus's window.
  xcb_window_t Focus() const;
  void GiveFocusTo(xcb_window_t Window);

  // Saves the screen and keeps the artifacts (call when a test failed).
  void KeepEvidence();

  int ScreenWidth() const { return width_; }
  int ScreenHeight() const { return height_; }

 private:
  int width_, height_;
  x11test::TProgramSession session_;
  std::unique_ptr<TCompositeMarker> marker_;
  xcb_window_t form_ = XCB_NONE;
};

}  // namespace SnapshotTest
