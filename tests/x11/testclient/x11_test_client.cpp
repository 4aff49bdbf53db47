// A tiny X client for exercising the test harness: one top-level window of a
// given size, position, name and colour, optionally shaped with a hole,
// translucent (32-bit visual), mapped late, logging pointer events or
// exiting with a chosen code when clicked.
//
//   x11_test_client --name NAME [--name-property both|wm|net]
//                   [--geometry WxH+X+Y] [--colour RRGGBB | --argb AARRGGBB]
//                   [--hole X,Y,W,H] [--map-after MS] [--exit-on-click CODE]
//                   [--log-events] [--lifetime MS] [--child-at X,Y]
//
// --child-at adds a 20x10 black subwindow at X,Y named "NAME/child", for
// checking coordinates of windows that are not top-levels.
//
// Prints "mapped" once the window is mapped and, with --log-events,
// "press X Y", "motion X Y MASK" and "release X Y HELD_MS" (window
// coordinates, HELD_MS from the server's timestamps), one line each.
// Exit codes: CODE after a click, 2 for bad arguments, 3 when the lifetime
// ends (so a forgotten client never outlives its test by much), 4 when the
// display cannot be opened or goes away.

#include <poll.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
  std::string name = "x11 test client";
  std::string nameProperty = "both";
  int width = 200, height = 100, x = 0, y = 0;
  uint32_t colour = 0x808080;
  std::optional<uint32_t> argb;
  std::optional<xcb_rectangle_t> hole;
  int mapAfterMs = 0;
  std::optional<int> exitOnClick;
  bool logEvents = false;
  int lifetimeMs = 60000;
  std::optional<std::pair<int, int>> childAt;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "x11_test_client: %s\n", why);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--name")
      o.name = value();
    else if (arg == "--name-property") {
      o.nameProperty = value();
      if (o.nameProperty != "both" && o.nameProperty != "wm" && o.nameProperty != "net")
        usage("--name-property takes both, wm or net");
    } else if (arg == "--geometry") {
      if (std::sscanf(value(), "%dx%d+%d+%d", &o.width, &o.height, &o.x, &o.y) != 4) usage("--geometry takes WxH+X+Y");
    } else if (arg == "--colour")
      o.colour = static_cast<uint32_t>(std::strtoul(value(), nullptr, 16));
    else if (arg == "--argb")
      o.argb = static_cast<uint32_t>(std::strtoul(value(), nullptr, 16));
    else if (arg == "--hole") {
      int hx, hy, hw, hh;
      if (std::sscanf(value(), "%d,%d,%d,%d", &hx, &hy, &hw, &hh) != 4) usage("--hole takes X,Y,W,H");
      o.hole = xcb_rectangle_t{static_cast<int16_t>(hx), static_cast<int16_t>(hy), static_cast<uint16_t>(hw),
                               static_cast<uint16_t>(hh)};
    } else if (arg == "--map-after")
      o.mapAfterMs = std::atoi(value());
    else if (arg == "--exit-on-click")
      o.exitOnClick = std::atoi(value());
    else if (arg == "--log-events")
      o.logEvents = true;
    else if (arg == "--lifetime")
      o.lifetimeMs = std::atoi(value());
    else if (arg == "--child-at") {
      int cx, cy;
      if (std::sscanf(value(), "%d,%d", &cx, &cy) != 2) usage("--child-at takes X,Y");
      o.childAt = std::make_pair(cx, cy);
    } else
      usage(("unknown argument " + arg).c_str());
  }
  return o;
}

xcb_visualtype_t* findArgbVisual(const xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data;
  }
  return nullptr;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

// The window minus the hole, as up to four bands around it.
std::vector<xcb_rectangle_t> aroundHole(const Options& o) {
  const xcb_rectangle_t h = *o.hole;
  auto rect = [](int x, int y, int w, int h2) {
    return xcb_rectangle_t{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                           static_cast<uint16_t>(h2)};
  };
  std::vector<xcb_rectangle_t> parts;
  if (h.y > 0) parts.push_back(rect(0, 0, o.width, h.y));
  if (h.x > 0) parts.push_back(rect(0, h.y, h.x, h.height));
  if (h.x + h.width < o.width) parts.push_back(rect(h.x + h.width, h.y, o.width - h.x - h.width, h.height));
  if (h.y + h.height < o.height) parts.push_back(rect(0, h.y + h.height, o.width, o.height - h.y - h.height));
  return parts;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "x11_test_client: cannot open display\n");
    return 4;
  }
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;

  uint8_t depth = screen->root_depth;
  xcb_visualid_t visual = screen->root_visual;
  xcb_colormap_t colormap = XCB_COPY_FROM_PARENT;
  uint32_t pixel = o.colour;
  if (o.argb) {
    const xcb_visualtype_t* argbVisual = findArgbVisual(screen);
    if (!argbVisual) {
      std::fprintf(stderr, "x11_test_client: no 32-bit visual\n");
      return 4;
    }
    depth = 32;
    visual = argbVisual->visual_id;
    colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    pixel = *o.argb;
  }

  const uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
                          XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Value order follows the CW bit order: back pixel, border pixel, event mask, colormap.
  const uint32_t values[] = {pixel, 0, events, colormap};
  const uint32_t mask =
      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | (o.argb ? uint32_t{XCB_CW_COLORMAP} : 0u);
  // Round trips first (atoms, the SHAPE extension's query): each flushes
  // what was queued, which would hand a test a half-set window.
  xcb_get_extension_data(c, &xcb_shape_id);
  const xcb_atom_t netWmName = intern(c, "_NET_WM_NAME");
  const xcb_atom_t utf8String = intern(c, "UTF8_STRING");
  const xcb_atom_t netWmPid = intern(c, "_NET_WM_PID");
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, depth, window, screen->root, static_cast<int16_t>(o.x), static_cast<int16_t>(o.y),
                    static_cast<uint16_t>(o.width), static_cast<uint16_t>(o.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    visual, mask, values);

  if (o.nameProperty != "net")
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(o.name.size()), o.name.data());
  if (o.nameProperty != "wm")
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmName, utf8String, 8,
                        static_cast<uint32_t>(o.name.size()), o.name.data());
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  // Without a window manager the window stays where it was created; with
  // one, the position hint asks it to honour the requested place.
  uint32_t hints[18] = {};
  hints[0] = 1 | 4;  // USPosition | PPosition
  hints[1] = static_cast<uint32_t>(o.x);
  hints[2] = static_cast<uint32_t>(o.y);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);

  if (o.childAt) {
    const xcb_window_t child = xcb_generate_id(c);
    const uint32_t black[] = {0, 0};
    xcb_create_window(c, depth, child, window, static_cast<int16_t>(o.childAt->first),
                      static_cast<int16_t>(o.childAt->second), 20, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, black);
    const std::string childName = o.name + "/child";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, child, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(childName.size()), childName.data());
    xcb_map_window(c, child);
  }

  if (o.hole) {
    const auto parts = aroundHole(o);
    for (auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                           static_cast<uint32_t>(parts.size()), parts.data());
  }

  const auto start = std::chrono::steady_clock::now();
  bool mapped = false;
  auto mapNow = [&] {
    xcb_map_window(c, window);
    xcb_flush(c);
    mapped = true;
  };
  if (o.mapAfterMs <= 0) mapNow();
  xcb_flush(c);

  uint32_t pressTime = 0;
  bool pressed = false;
  const int fd = xcb_get_file_descriptor(c);
  while (true) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      const int type = event->response_type & 0x7f;
      if (type == XCB_MAP_NOTIFY) {
        std::printf("mapped\n");
      } else if (type == XCB_BUTTON_PRESS) {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (e->detail == 1) {
          pressed = true;
          pressTime = e->time;
          if (o.logEvents) std::printf("press %d %d\n", e->event_x, e->event_y);
        }
      } else if (type == XCB_MOTION_NOTIFY) {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        if (o.logEvents) std::printf("motion %d %d %u\n", e->event_x, e->event_y, static_cast<unsigned>(e->state));
      } else if (type == XCB_BUTTON_RELEASE) {
        auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (e->detail == 1 && pressed) {
          if (o.logEvents)
            std::printf("release %d %d %u\n", e->event_x, e->event_y, static_cast<unsigned>(e->time - pressTime));
          if (o.exitOnClick) {
            std::free(event);
            xcb_disconnect(c);
            return *o.exitOnClick;
          }
          pressed = false;
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "x11_test_client: display went away\n");
      return 4;
    }
    const long long elapsed = msSince(start);
    if (!mapped && elapsed >= o.mapAfterMs) mapNow();
    if (elapsed >= o.lifetimeMs) {
      std::fprintf(stderr, "x11_test_client: lifetime of %d ms ended\n", o.lifetimeMs);
      return 3;
    }
    long long wait = o.lifetimeMs - elapsed;
    if (!mapped) wait = std::min<long long>(wait, o.mapAfterMs - elapsed);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::max<long long>(wait, 1)));
  }
}
