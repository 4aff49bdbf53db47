/*
 * Puts up a window whose pixels are coloured by their screen position, and tells tests which
 * colour to expect at a point. Both constructors settle the area and hand over to create(), which
 * uploads the pattern as a pixmap and maps the window at the bottom of the stack. expectedAt()
 * computes from the same function as the upload, so the two cannot drift apart.
 */
#include "BackgroundWindow.h"

#include "PatternWindow.h"

#include <sstream>
#include <stdexcept>

namespace x11test {

// Point (300, 600): red is 300 & 255 = 44, green is 600 & 255 = 88, and blue is 1 | (2 << 4) = 33.
Rgb backgroundPattern(Point p) {
  return {static_cast<std::uint8_t>(p.x & 0xff), static_cast<std::uint8_t>(p.y & 0xff),
          static_cast<std::uint8_t>(((p.x >> 8) & 0x0f) | (((p.y >> 8) & 0x0f) << 4))};
}

BackgroundWindow::BackgroundWindow(const std::string& displayName)
    : connection_(displayName),
      area_{0, 0, connection_.screen()->width_in_pixels, connection_.screen()->height_in_pixels} {
  create();
}

BackgroundWindow::BackgroundWindow(const std::string& displayName, Rect area) : connection_(displayName), area_(area) {
  // The server refuses a zero size, and a negative one would wrap to a large number in create()'s
  // uint16_t casts.
  if (area.width <= 0 || area.height <= 0) throw std::invalid_argument("BackgroundWindow: empty area");
  create();
}

void BackgroundWindow::create() {
  xcb_connection_t* c = connection_.get();
  const xcb_screen_t* screen = connection_.screen();
  const xcb_pixmap_t pixmap = uploadPattern(connection_, area_, backgroundPattern);

  window_ = xcb_generate_id(c);
  // The values must follow the ascending order of their mask bits: the back pixmap, then
  // override-redirect.
  const uint32_t values[] = {pixmap, 1};
  xcb_create_window(c, screen->root_depth, window_, screen->root, static_cast<int16_t>(area_.x),
                    static_cast<int16_t>(area_.y), static_cast<uint16_t>(area_.width),
                    static_cast<uint16_t>(area_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
  const char name[] = "x11test background";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof name - 1, name);
  xcb_free_pixmap(c, pixmap);  // the window keeps its own reference
  xcb_map_window(c, window_);
  lower();
}

BackgroundWindow::~BackgroundWindow() {
  if (window_ != XCB_NONE && !xcb_connection_has_error(connection_.get())) {
    xcb_destroy_window(connection_.get(), window_);
    xcb_flush(connection_.get());
  }
}

Rgb BackgroundWindow::expectedAt(Point p) const {
  if (!covers(p)) {
    std::ostringstream what;
    what << "point " << p << " is outside the background " << area_;
    throw std::out_of_range(what.str());
  }
  return backgroundPattern(p);
}

void BackgroundWindow::lower() {
  const uint32_t below = XCB_STACK_MODE_BELOW;
  xcb_configure_window(connection_.get(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  connection_.sync();
}

}  // namespace x11test
