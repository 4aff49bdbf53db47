/*
 * Reads the screen into an Image of 8-bit colours, saves it and compares it with expected colours.
 * captureRect fetches raw pixels from the root window and turns each into a colour with load and
 * then decode; encode and then store go the opposite way. PixelLayout::ofRoot supplies the channel
 * masks and byte order for both directions and throws on a format they do not cover.
 * findMismatches works on the captured Image alone and needs no connection.
 */
#include "ScreenCapture.h"

#include <algorithm>
#include <bit>
#include <fstream>
#include <stdexcept>

namespace x11test {
namespace {

// 0 means the server lists no such depth, which ofRoot turns into an exception.
int bitsPerPixelOfDepth(const XConnection& connection, int depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel;
  return 0;
}

// The result points into the connection's setup data: it must not be freed and is valid only while
// the connection lives.
xcb_visualtype_t* rootVisual(const XConnection& connection) {
  const xcb_screen_t* screen = connection.screen();
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) return v.data;
  return nullptr;
}

// Channels of 8 bits or more (a 30-bit screen has 10) are read by their top
// 8 bits and written with the value's top bits repeated below it, so that
// a colour written and read back is the colour.
std::uint8_t extract(std::uint32_t pixel, std::uint32_t mask) {
  // An empty mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
  if (!mask) return 0;
  const int bits = std::popcount(mask);
  const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
  return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8) : value << (8 - bits));
}

// With a 10-bit mask 128 becomes 512 | 2 = 514, and extract shifts that right by 2 to get 128
// back. 255 becomes 1023, so full brightness stays full.
std::uint32_t insert(std::uint8_t value, std::uint32_t mask) {
  if (!mask) return 0;
  const int bits = std::popcount(mask);
  const std::uint32_t wide =
      bits >= 8 ? (std::uint32_t{value} << (bits - 8)) | (std::uint32_t{value} >> (16 - bits)) : value >> (8 - bits);
  return (wide << std::countr_zero(mask)) & mask;
}

}  // namespace

PixelLayout PixelLayout::ofRoot(const XConnection& connection) {
  const int depth = connection.screen()->root_depth;
  const int bpp = bitsPerPixelOfDepth(connection, depth);
  const xcb_visualtype_t* visual = rootVisual(connection);
  // load and store move exactly 4 bytes a pixel, and the masks give colours directly only in a
  // true-colour visual.
  if (bpp != 32 || !visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->bits_per_rgb_value < 8)
    throw std::runtime_error("unsupported root format: depth " + std::to_string(depth) + ", " + std::to_string(bpp) +
                             " bits per pixel (want true colour, 32 bpp)");
  PixelLayout layout;
  layout.redMask = visual->red_mask;
  layout.greenMask = visual->green_mask;
  layout.blueMask = visual->blue_mask;
  layout.lsbFirst = xcb_get_setup(connection.get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  return layout;
}

std::uint32_t PixelLayout::encode(Rgb colour) const {
  return insert(colour.r, redMask) | insert(colour.g, greenMask) | insert(colour.b, blueMask);
}

Rgb PixelLayout::decode(std::uint32_t pixel) const {
  return {extract(pixel, redMask), extract(pixel, greenMask), extract(pixel, blueMask)};
}

std::uint32_t PixelLayout::load(const std::uint8_t* p) const {
  // The order is the server's, not this machine's. With the lowest byte first, the bytes 40 80 ff
  // 00 load as 0x00ff8040.
  if (lsbFirst)
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[0]} << 24;
}

void PixelLayout::store(std::uint8_t* p, std::uint32_t pixel) const {
  for (int i = 0; i < 4; ++i) {
    const int shift = lsbFirst ? 8 * i : 8 * (3 - i);
    p[i] = static_cast<std::uint8_t>(pixel >> shift);
  }
}

Image captureScreen(const XConnection& connection) {
  return captureRect(connection, {0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels});
}

Image captureRect(const XConnection& connection, Rect area) {
  const PixelLayout layout = PixelLayout::ofRoot(connection);
  // The area must lie wholly on the screen; otherwise the server answers with an error and this
  // throws. ~0u asks for all planes.
  auto cookie = xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(),
                              static_cast<int16_t>(area.x), static_cast<int16_t>(area.y),
                              static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), ~0u);
  xcb_generic_error_t* error = nullptr;
  XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection.get(), cookie, &error));
  if (!reply) {
    // -1 stands for neither reply nor error, as when the connection is broken.
    const int code = error ? error->error_code : -1;
    std::free(error);
    throw std::runtime_error("xcb_get_image of the root failed (error " + std::to_string(code) + ")");
  }
  const size_t needed = static_cast<size_t>(area.width) * area.height * 4;
  if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < needed)
    throw std::runtime_error("xcb_get_image returned too little data");

  Image image{area.width, area.height, area.topLeft(), {}};
  image.pixels.resize(static_cast<size_t>(area.width) * area.height);
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  // Rows of 32-bit pixels need no padding, so pixel i starts at byte 4 * i across the whole image.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = layout.decode(layout.load(data + 4 * i));
  return image;
}

void savePpm(const Image& image, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
  for (const Rgb& p : image.pixels) {
    const char rgb[3] = {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
    out.write(rgb, 3);
  }
  // Closing flushes the buffer, so the check below sees late write errors as well as a failed
  // open.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<PixelMismatch> findMismatches(const Image& image, Rect region, const std::function<Rgb(Point)>& expected,
                                          int tolerance, size_t limit) {
  std::vector<PixelMismatch> found;
  // Only the part of the region inside the image is compared: x -10 with width 30 against a 100
  // wide image at 0 leaves columns 0 to 19. Without an overlap the result is empty.
  const int left = std::max(region.x, image.origin.x);
  const int top = std::max(region.y, image.origin.y);
  const int right = std::min(region.x + region.width, image.origin.x + image.width);
  const int bottom = std::min(region.y + region.height, image.origin.y + image.height);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Point p{x, y};
      const Rgb want = expected(p);
      const Rgb got = image.atScreen(p);
      // The worst channel decides, and a difference equal to the tolerance still passes.
      if (channelDistance(want, got) > tolerance) {
        found.push_back({p, want, got});
        if (found.size() >= limit) return found;
      }
    }
  }
  return found;
}

std::ostream& operator<<(std::ostream& out, const PixelMismatch& mismatch) {
  return out << "at " << mismatch.at << " expected " << mismatch.expected << " got " << mismatch.actual;
}

}  // namespace x11test
