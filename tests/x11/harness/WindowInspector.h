#pragma once

#include "Geometry.h"
#include "XConnection.h"

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace x11test {

enum class ShapeKind { Bounding, Input };

// Reads the state of other clients' windows: finding top-levels by name or
// process, their geometry, whether they are viewable, how they stack and
// what their shapes are. Only reads; never changes a window.
class WindowInspector {
 public:
  explicit WindowInspector(XConnection& connection) : connection_(connection) {}

  // Children of the root, bottom to top (the order xcb_query_tree gives).
  std::vector<xcb_window_t> stackingOrder() const;
  // The child of the root that holds `window` (a window manager's frame, or
  // the window itself without one); XCB_NONE if the window is gone.
  xcb_window_t topLevelAncestor(xcb_window_t window) const;

  // Windows whose _NET_WM_NAME or WM_NAME equals `name` / whose _NET_WM_PID
  // equals `pid`, among the root's children and their children (to get
  // past a window manager's frames), topmost first. Mapped or not.
  std::vector<xcb_window_t> windowsNamed(std::string_view name) const;
  std::vector<xcb_window_t> windowsOfProcess(pid_t pid) const;
  // The topmost such window, polling until one appears or `timeout` passes.
  // A window can be found while its creator is still setting it up (other
  // properties, its shape): wait until it is viewable before relying on
  // more than the property it was found by.
  std::optional<xcb_window_t> findByName(std::string_view name,
                                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  std::optional<xcb_window_t> findByPid(pid_t pid,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

  // _NET_WM_NAME (UTF-8) if set, else WM_NAME; empty if neither.
  std::string name(xcb_window_t window) const;
  std::optional<pid_t> pid(xcb_window_t window) const;
  bool exists(xcb_window_t window) const;
  // Position of the window's origin (inside its border) on the root, and
  // its size; nullopt if the window is gone.
  std::optional<Rect> geometry(xcb_window_t window) const;
  // Mapped and all its ancestors mapped.
  bool isViewable(xcb_window_t window) const;
  bool waitUntilViewable(xcb_window_t window,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
  // The shape as rectangles relative to the window's origin. An unshaped
  // window reports its whole extent (including the border) as one rectangle.
  std::vector<Rect> shapeRectangles(xcb_window_t window, ShapeKind kind) const;
  // Whether the shape cuts anything away: the server's own flag for the
  // bounding shape; for the input shape (which QueryExtents does not
  // report) whether it differs from the window's whole extent.
  bool isShaped(xcb_window_t window, ShapeKind kind) const;

 private:
  template <typename Match>
  std::vector<xcb_window_t> windowsMatching(Match&& match) const;
  std::vector<xcb_window_t> children(xcb_window_t window) const;
  std::optional<std::string> textProperty(xcb_window_t window, xcb_atom_t property) const;

  XConnection& connection_;
};

// Whether a point relative to the window's origin lies in the rectangles.
bool shapeContains(const std::vector<Rect>& rectangles, Point windowPoint);
// Area covered by the rectangles (the server hands out non-overlapping ones).
long long shapeArea(const std::vector<Rect>& rectangles);

}  // namespace x11test
