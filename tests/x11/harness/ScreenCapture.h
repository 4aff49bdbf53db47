#pragma once

#include "Geometry.h"
#include "XConnection.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace x11test {

// How a true-colour pixel of the root's depth is laid out in a ZPixmap: only
// 32 bits per pixel is handled (depth 24 and 32 use it), which is all Xvfb
// offers at those depths.
struct PixelLayout {
  std::uint32_t redMask = 0;
  std::uint32_t greenMask = 0;
  std::uint32_t blueMask = 0;
  bool lsbFirst = true;

  static PixelLayout ofRoot(const XConnection& connection);
  std::uint32_t encode(Rgb colour) const;
  Rgb decode(std::uint32_t pixel) const;
  // Reads/writes one pixel at p in the server's byte order.
  std::uint32_t load(const std::uint8_t* p) const;
  void store(std::uint8_t* p, std::uint32_t pixel) const;
};

// Pixels of a part of the screen. `origin` is the screen position of pixel
// (0, 0), so atScreen() takes the same coordinates as the pointer.
struct Image {
  int width = 0;
  int height = 0;
  Point origin;
  std::vector<Rgb> pixels;  // row by row

  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Rgb atScreen(Point p) const { return at(p.x - origin.x, p.y - origin.y); }
  Rect bounds() const { return {origin.x, origin.y, width, height}; }
};

// The composited screen as a client sees it (xcb_get_image of the root; the
// compositor's output, unlike xwd's per-window reads). Issued on `connection`,
// so it follows every request sent on that connection before it; what other
// clients sent may still be on its way: poll with waitUntil.
Image captureScreen(const XConnection& connection);
Image captureRect(const XConnection& connection, Rect area);

// Binary PPM (P6); throws if the file cannot be written.
void savePpm(const Image& image, const std::filesystem::path& path);

struct PixelMismatch {
  Point at;  // screen coordinates
  Rgb expected;
  Rgb actual;
};

// Pixels of `region` (screen coordinates, clipped to the image) whose colour
// differs from `expected` by more than `tolerance` in some channel; stops
// after `limit` of them.
std::vector<PixelMismatch> findMismatches(const Image& image, Rect region, const std::function<Rgb(Point)>& expected,
                                          int tolerance = 0, size_t limit = 20);

std::ostream& operator<<(std::ostream& out, const PixelMismatch& mismatch);

}  // namespace x11test
