/*
 * Answers questions about other clients' windows by sending X requests on a borrowed connection,
 * which must outlive the inspector, and waiting for the replies. Searches by name or process share
 * one walk over the window tree that asks a predicate about the windows it meets; the timed
 * finders repeat that walk until something turns up. Window state is not cached, so two calls in a
 * row may see different states. A window that vanishes in between gives a null reply, which the
 * queries handle as a result, not as an exception.
 */
#include "WindowInspector.h"

#include <functional>

#include "WaitUntil.h"

#include <xcb/shape.h>
#include <algorithm>
#include <stdexcept>

namespace x11test {

std::vector<xcb_window_t> WindowInspector::children(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  // A window destroyed since it was listed simply has no children, so a running search carries on
  // with the rest.
  if (!reply) return {};
  const xcb_window_t* first = xcb_query_tree_children(reply.get());
  return {first, first + xcb_query_tree_children_length(reply.get())};
}

std::vector<xcb_window_t> WindowInspector::stackingOrder() const { return children(connection_.root()); }

// Climbs one parent per round trip until the parent is the root. The root itself has no parent and
// is returned unchanged.
xcb_window_t WindowInspector::topLevelAncestor(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  while (true) {
    XcbReply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!reply) return XCB_NONE;
    if (reply->parent == connection_.root() || reply->parent == XCB_NONE) return window;
    window = reply->parent;
  }
}

std::optional<std::string> WindowInspector::textProperty(xcb_window_t window, xcb_atom_t property) const {
  xcb_connection_t* c = connection_.get();
  // The length counts 32-bit units, so at most 16384 bytes are read and a longer text is cut off
  // there.
  auto cookie = xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  // Type NONE means the property is not set, which callers must be able to tell from a property
  // set to an empty text. Only format 8 holds bytes that can be read as text.
  if (!reply || reply->type == XCB_NONE || reply->format != 8) return std::nullopt;
  const char* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(text, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::string WindowInspector::name(xcb_window_t window) const {
  // A _NET_WM_NAME that is set but empty still wins; WM_NAME is asked only when the first is
  // missing or not text.
  if (auto utf8 = textProperty(window, connection_.atom("_NET_WM_NAME"))) return *utf8;
  return textProperty(window, XCB_ATOM_WM_NAME).value_or("");
}

std::optional<pid_t> WindowInspector::pid(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  auto cookie = xcb_get_property(c, 0, window, connection_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  // Exactly one 32-bit value is accepted, hence 4 bytes. A property of another type comes back
  // without a value and is rejected here too, before the pointer is read.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
  return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
}

// The body lives in this source file, so only code here can instantiate the template, although the
// header declares it.
template <typename Match>
std::vector<xcb_window_t> WindowInspector::windowsMatching(Match&& match) const {
  std::vector<xcb_window_t> found;
  // Window managers put a client one level (most) or two (kwin: frame and
  // wrapper) below the root's child.
  const std::function<void(xcb_window_t, int)> search = [&](xcb_window_t window, int levelsBelow) {
    // A match ends the descent, so a frame that matches hides a matching client inside it and one
    // branch is not reported at several levels.
    if (match(window)) {
      found.push_back(window);
      return;
    }
    if (levelsBelow > 0)
      for (xcb_window_t child : children(window)) search(child, levelsBelow - 1);
  };
  auto topLevels = stackingOrder();
  // The server lists windows bottom to top; walking backwards puts matches under the topmost root
  // child first. Depth 2 covers the root's child, its children and its grandchildren.
  for (auto it = topLevels.rbegin(); it != topLevels.rend(); ++it) search(*it, 2);
  return found;
}

std::vector<xcb_window_t> WindowInspector::windowsNamed(std::string_view wanted) const {
  const xcb_atom_t netName = connection_.atom("_NET_WM_NAME");
  return windowsMatching([&](xcb_window_t w) {
    // A missing property is nullopt and equals no text, so searching for "" finds only windows
    // whose name is set and empty.
    return textProperty(w, netName) == wanted || textProperty(w, XCB_ATOM_WM_NAME) == wanted;
  });
}

std::vector<xcb_window_t> WindowInspector::windowsOfProcess(pid_t wanted) const {
  return windowsMatching([&](xcb_window_t w) { return pid(w) == wanted; });
}

std::optional<xcb_window_t> WindowInspector::findByName(std::string_view wanted,
                                                        std::chrono::milliseconds timeout) const {
  std::vector<xcb_window_t> found;
  // Each poll overwrites the list, so after the wait it holds the result of the last search. That
  // decides the outcome, and the return value of waitUntil is not needed.
  waitUntil([&] { return !(found = windowsNamed(wanted)).empty(); }, timeout, 10ms);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::optional<xcb_window_t> WindowInspector::findByPid(pid_t wanted, std::chrono::milliseconds timeout) const {
  std::vector<xcb_window_t> found;
  waitUntil([&] { return !(found = windowsOfProcess(wanted)).empty(); }, timeout, 10ms);
  if (found.empty()) return std::nullopt;
  return found.front();
}

bool WindowInspector::exists(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  // An X error such as BadWindow arrives as a null reply; as no error pointer is passed, xcb
  // discards the error.
  return reply != nullptr;
}

std::optional<Rect> WindowInspector::geometry(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  auto geometryCookie = xcb_get_geometry(c, window);
  // Both requests are sent before either reply is awaited, which costs one round trip instead of
  // two. The geometry reply gives a position relative to the parent, which under a window manager
  // is a frame, so the root position has to come from the translation.
  auto translateCookie = xcb_translate_coordinates(c, window, connection_.root(), 0, 0);
  XcbReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, geometryCookie, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, translateCookie, nullptr));
  if (!size || !origin) return std::nullopt;
  return Rect{origin->dst_x, origin->dst_y, size->width, size->height};
}

bool WindowInspector::isViewable(xcb_window_t window) const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_get_window_attributes_reply_t> reply(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool WindowInspector::waitUntilViewable(xcb_window_t window, std::chrono::milliseconds timeout) const {
  return waitUntil([&] { return isViewable(window); }, timeout, 5ms);
}

std::vector<Rect> WindowInspector::shapeRectangles(xcb_window_t window, ShapeKind kind) const {
  xcb_connection_t* c = connection_.get();
  const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c, &xcb_shape_id);
  // Checked first because xcb shuts the connection down when asked to send a request of an
  // extension the server lacks.
  if (!shape || !shape->present) throw std::runtime_error("the X server has no SHAPE extension");
  const auto source = kind == ShapeKind::Bounding ? XCB_SHAPE_SK_BOUNDING : XCB_SHAPE_SK_INPUT;
  XcbReply<xcb_shape_get_rectangles_reply_t> reply(
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, source), nullptr));
  // A vanished window gives the same empty list as a shape with no rectangles at all.
  if (!reply) return {};
  std::vector<Rect> result;
  const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply.get());
  for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
    result.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
  return result;
}

bool WindowInspector::isShaped(xcb_window_t window, ShapeKind kind) const {
  xcb_connection_t* c = connection_.get();
  XcbReply<xcb_shape_query_extents_reply_t> extents(
      xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr));
  if (!extents) return false;
  if (kind == ShapeKind::Bounding) return extents->bounding_shaped;
  const auto rectangles = shapeRectangles(window, kind);
  XcbReply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // For a borderless 100x50 window, the single rectangle {0, 0, 100, 50} means unshaped. Two
  // rectangles, a smaller one, or none at all (a window that lets every click through) count as
  // shaped.
  return !(rectangles.size() == 1 && size && rectangles[0] == Rect{0, 0, size->width, size->height});
}

// An empty list contains no point.
bool shapeContains(const std::vector<Rect>& rectangles, Point windowPoint) {
  return std::any_of(rectangles.begin(), rectangles.end(), [&](const Rect& r) { return r.contains(windowPoint); });
}

// This is a plain sum: an empty list gives 0, and overlapping rectangles would be counted twice.
long long shapeArea(const std::vector<Rect>& rectangles) {
  long long area = 0;
  for (const Rect& r : rectangles) area += r.area();
  return area;
}

}  // namespace x11test
