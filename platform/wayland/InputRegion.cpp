/*
 * Turns an image in device pixels into a region in window units. One shared pass marks the units
 * that have a passing pixel, then joins marked neighbours in a row into rectangles; the alpha and
 * key colour variants differ only in the pixel test.
 */
#include "InputRegion.h"

#include <QRect>
#include <cmath>
#include <vector>

namespace WaylandSupport::Detail {

QRegion RegionInUnits(const QImage& Image, double Scale, const std::function<bool(QRgb)>& Takes) {
  if (!(Scale > 0)) Scale = 1;
  const QImage Pixels = Image.format() == QImage::Format_ARGB32 ? Image : Image.convertToFormat(QImage::Format_ARGB32);
  // Rounded up so that a partly covered last unit counts: 5 pixels at scale 2 give 3 units, and
  // pixel 4 falls in unit 2.
  const int Columns = static_cast<int>(std::ceil(Pixels.width() / Scale));
  const int Rows = static_cast<int>(std::ceil(Pixels.height() / Scale));
  const auto UnitOf = [Scale](int Device) { return static_cast<int>(std::floor(Device / Scale)); };
  std::vector<char> Taken(static_cast<std::size_t>(Columns) * static_cast<std::size_t>(Rows), 0);
  for (int Y = 0; Y < Pixels.height(); ++Y) {
    const auto* Line = reinterpret_cast<const QRgb*>(Pixels.constScanLine(Y));
    char* Units = Taken.data() + static_cast<std::size_t>(UnitOf(Y)) * static_cast<std::size_t>(Columns);
    for (int X = 0; X < Pixels.width(); ++X)
      if (Takes(Line[X])) Units[UnitOf(X)] = 1;
  }
  std::vector<QRect> Rects;
  for (int Unit = 0; Unit < Rows; ++Unit) {
    const char* Row = Taken.data() + static_cast<std::size_t>(Unit) * static_cast<std::size_t>(Columns);
    for (int Start = 0; Start < Columns;) {
      if (!Row[Start]) {
        ++Start;
        continue;
      }
      int End = Start;
      while (End < Columns && Row[End]) ++End;
      Rects.emplace_back(Start, Unit, End - Start, 1);
      Start = End;
    }
  }
  QRegion Region;
  // setRects needs rectangles sorted by row, then column, that neither overlap nor touch sideways;
  // full runs scanned in order meet that.
  Region.setRects(Rects.data(), static_cast<int>(Rects.size()));
  return Region;
}

QRegion AlphaRegion(const QImage& Image, double Scale) {
  return RegionInUnits(Image, Scale, [](QRgb Pixel) { return qAlpha(Pixel) > 0; });
}

QRegion KeyColorRegion(const QImage& Image, QRgb Key, double Scale) {
  // Alpha is masked off on both sides, so it cannot make equal colours differ.
  return RegionInUnits(Image, Scale, [Key](QRgb Pixel) { return (Pixel & 0xFFFFFFu) != (Key & 0xFFFFFFu); });
}

}  // namespace WaylandSupport::Detail
