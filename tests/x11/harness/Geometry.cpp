/*
 * Measures how far two colours differ and writes points, rectangles and colours to streams as
 * short text.
 */
#include "Geometry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace x11test {

int channelDistance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

std::ostream& operator<<(std::ostream& out, Point p) { return out << '(' << p.x << ',' << p.y << ')'; }

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.width << 'x' << r.height << '+' << r.x << '+' << r.y;
}

std::ostream& operator<<(std::ostream& out, Rgb c) {
  // Room for '#', six digits and the terminating NUL; hex() never exceeds 0xffffff.
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(c.hex()));
  return out << text;
}

}  // namespace x11test
