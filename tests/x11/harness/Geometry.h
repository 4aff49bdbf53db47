/*
 * Plain value types for screen positions, areas and 8-bit colours, compared member by member and
 * printable to a stream.
 */
#pragma once

#include <cstdint>
#include <ostream>

namespace x11test {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  // The right and bottom edges lie outside: {0, 0, 10, 10} holds (9,9) but not (10,10), and an
  // empty rectangle holds nothing.
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
  Point topLeft() const { return {x, y}; }
  Point center() const { return {x + width / 2, y + height / 2}; }
  // Widened before the multiplication, so that large sizes do not overflow int.
  long long area() const { return static_cast<long long>(width) * height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  // Each cast keeps the low 8 bits: 0xff8040 gives 255, 128, 64, and bits above the lowest 24 are
  // dropped.
  static Rgb fromHex(std::uint32_t rrggbb) {
    return {static_cast<std::uint8_t>(rrggbb >> 16), static_cast<std::uint8_t>(rrggbb >> 8),
            static_cast<std::uint8_t>(rrggbb)};
  }
  std::uint32_t hex() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Largest difference of one channel: 0 means equal.
int channelDistance(Rgb a, Rgb b);

std::ostream& operator<<(std::ostream& out, Point p);
std::ostream& operator<<(std::ostream& out, const Rect& r);
std::ostream& operator<<(std::ostream& out, Rgb c);

}  // namespace x11test
