/*
 * Puts an opaque window with a computed picture on the screen and reads back the button events it
 * receives. The constructor has uploadPattern draw the picture into a server-side pixmap, makes
 * that the window's background and maps the window. Events then queue on the object's own
 * connection until waitForButtonEvent or dropPendingEvents takes them off.
 */
#include "PatternWindow.h"

#include "ScreenCapture.h"

#include <poll.h>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace x11test {

// The area must not be empty: a width of 0 would divide by zero below. PatternWindow's constructor
// checks this before it calls.
xcb_pixmap_t uploadPattern(XConnection& connection, Rect area, const std::function<Rgb(Point)>& pattern) {
  xcb_connection_t* c = connection.get();
  const xcb_screen_t* screen = connection.screen();
  const PixelLayout layout = PixelLayout::ofRoot(connection);
  const auto width = static_cast<uint16_t>(area.width);
  const auto height = static_cast<uint16_t>(area.height);

  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, width, height);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, pixmap, 0, nullptr);

  // Rows in bands that fit one request, whether or not BIG-REQUESTS is on.
  const size_t maxRequestBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  // xcb gives the limit in 4-byte units, and 64 bytes are left for the request's header. With a
  // limit of 262140 bytes and a width of 1000, rowBytes is 4000 and a band holds 65 rows.
  const int bandRows = static_cast<int>(std::clamp<size_t>((maxRequestBytes - 64) / rowBytes, 1, height));
  std::vector<std::uint8_t> band(rowBytes * bandRows);
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x)
        layout.store(&band[y * rowBytes + x * 4], layout.encode(pattern({area.x + x, area.y + top + y})));
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, static_cast<uint16_t>(rows), 0,
                  static_cast<int16_t>(top), 0, screen->root_depth, static_cast<uint32_t>(rows * rowBytes),
                  band.data());
  }
  xcb_free_gc(c, gc);
  return pixmap;
}

PatternWindow::PatternWindow(const std::string& displayName, Rect area, const std::function<Rgb(Point)>& pattern,
                             std::uint32_t eventMask)
    : connection_(displayName), area_(area) {
  if (area.width <= 0 || area.height <= 0) throw std::invalid_argument("PatternWindow: empty area");
  xcb_connection_t* c = connection_.get();
  const xcb_screen_t* screen = connection_.screen();
  const xcb_pixmap_t pixmap = uploadPattern(connection_, area_, pattern);
  window_ = xcb_generate_id(c);
  // The values must follow the order of the mask's bits, lowest first.
  const uint32_t values[] = {pixmap, 1, eventMask};
  xcb_create_window(c, screen->root_depth, window_, screen->root, static_cast<int16_t>(area_.x),
                    static_cast<int16_t>(area_.y), static_cast<uint16_t>(area_.width),
                    static_cast<uint16_t>(area_.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_free_pixmap(c, pixmap);  // the window keeps its own reference
  xcb_map_window(c, window_);
  // After the round trip the window exists on the server, so other connections can find it once
  // the constructor returns.
  connection_.sync();
}

PatternWindow::PatternWindow(const std::string& displayName, Rect area, Rgb colour, std::uint32_t eventMask)
    : PatternWindow(
          displayName, area, [colour](Point) { return colour; }, eventMask) {}

PatternWindow::~PatternWindow() {
  if (window_ != XCB_NONE && !xcb_connection_has_error(connection_.get())) {
    xcb_destroy_window(connection_.get(), window_);
    connection_.sync();
  }
}

std::optional<xcb_button_press_event_t> PatternWindow::waitForButtonEvent(std::uint8_t type,
                                                                          std::chrono::milliseconds timeout) {
  xcb_connection_t* c = connection_.get();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      std::optional<xcb_button_press_event_t> found;
      // The top bit marks events sent with SendEvent; masking it off accepts those too.
      if ((event->response_type & 0x7f) == type) {
        const auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
        if (button->event == window_) found = *button;
      }
      std::free(event);
      // found is a copy, so the event could be freed first. Later events stay queued for the next
      // call.
      if (found) return found;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Sleeps until data arrives, but about 5 ms at most, so the deadline is checked even when the
    // server sends nothing.
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, 5);
  }
}

void PatternWindow::dropPendingEvents() {
  // The round trip brings in events the server has already sent, which polling alone could miss.
  connection_.sync();
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_.get())) std::free(event);
}

}  // namespace x11test
