#include "BackgroundWindow.h"

#include "ScreenCapture.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace x11test {

Rgb backgroundPattern(Point p)
{
    return {static_cast<std::uint8_t>(p.x & 0xff), static_cast<std::uint8_t>(p.y & 0xff),
            static_cast<std::uint8_t>(((p.x >> 8) & 0x0f) | (((p.y >> 8) & 0x0f) << 4))};
}

BackgroundWindow::BackgroundWindow(const std::string& displayName)
    : connection_(displayName),
      area_{0, 0, connection_.screen()->width_in_pixels, connection_.screen()->height_in_pixels}
{
    create();
}

BackgroundWindow::BackgroundWindow(const std::string& displayName, Rect area)
    : connection_(displayName), area_(area)
{
    if (area.width <= 0 || area.height <= 0)
        throw std::invalid_argument("BackgroundWindow: empty area");
    create();
}

void BackgroundWindow::create()
{
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t* screen = connection_.screen();
    const PixelLayout layout = PixelLayout::ofRoot(connection_);
    const auto width = static_cast<uint16_t>(area_.width);
    const auto height = static_cast<uint16_t>(area_.height);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);

    // Rows in bands that fit one request, whether or not BIG-REQUESTS is on.
    const size_t maxRequestBytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const int bandRows = static_cast<int>(std::clamp<size_t>((maxRequestBytes - 64) / rowBytes, 1, height));
    std::vector<std::uint8_t> band(rowBytes * bandRows);
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                layout.store(&band[y * rowBytes + x * 4],
                             layout.encode(backgroundPattern({area_.x + x, area_.y + top + y})));
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, static_cast<uint16_t>(rows), 0,
                      static_cast<int16_t>(top), 0, screen->root_depth,
                      static_cast<uint32_t>(rows * rowBytes), band.data());
    }

    window_ = xcb_generate_id(c);
    const uint32_t values[] = {pixmap, 1};
    xcb_create_window(c, screen->root_depth, window_, screen->root, static_cast<int16_t>(area_.x),
                      static_cast<int16_t>(area_.y), width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
    const char name[] = "x11test background";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap); // the window keeps its own reference
    xcb_map_window(c, window_);
    lower();
}

BackgroundWindow::~BackgroundWindow()
{
    if (window_ != XCB_NONE && !xcb_connection_has_error(connection_.get())) {
        xcb_destroy_window(connection_.get(), window_);
        xcb_flush(connection_.get());
    }
}

Rgb BackgroundWindow::expectedAt(Point p) const
{
    if (!covers(p)) {
        std::ostringstream what;
        what << "point " << p << " is outside the background " << area_;
        throw std::out_of_range(what.str());
    }
    return backgroundPattern(p);
}

void BackgroundWindow::lower()
{
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(connection_.get(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    connection_.sync();
}

} // namespace x11test
