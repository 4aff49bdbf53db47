/*
 * Turns an image into the rectangles of its kept pixels, chosen by key colour or by alpha. Both
 * choices share one scan, which hands the runs of kept pixels to BandedRectangles row by row. For
 * each row the order is BeginRow, AddRun from left to right, then EndRow, with rows going down.
 * The banded order of the result rests on that sequence, because nothing is sorted afterwards.
 */
#include "ShapeRegion.h"

#include <algorithm>
#include <cstdint>

namespace X11Support::Detail {

namespace {

// The SHAPE protocol carries 16-bit coordinates.
constexpr int MaxExtent = 32767;

template <class KeepPixel>
ShapeRects BuildShape(const QImage& Image, KeepPixel Keep) {
  // Cutting at 32767 keeps every coordinate and run length within the 16-bit fields of
  // xcb_rectangle_t. Pixels beyond that are left out of the shape.
  const int Width = std::min(Image.width(), MaxExtent);
  const int Height = std::min(Image.height(), MaxExtent);
  BandedRectangles Bands;
  for (int Y = 0; Y < Height; ++Y) {
    const auto* Row = reinterpret_cast<const std::uint32_t*>(Image.constScanLine(Y));
    Bands.BeginRow(Y);
    int X = 0;
    // With pixels 2, 3, 4 and 7 kept in a row of 9, this adds the runs (2, 5) and (7, 8). The last
    // pass then finds Left == X == 9, and the test below drops that empty run.
    while (X < Width) {
      while (X < Width && !Keep(Row[X])) ++X;
      const int Left = X;
      while (X < Width && Keep(Row[X])) ++X;
      if (X > Left) Bands.AddRun(Left, X);
    }
    Bands.EndRow();
  }
  return Bands.Take();
}

bool IsRgb32Family(QImage::Format Format) {
  return Format == QImage::Format_RGB32 || Format == QImage::Format_ARGB32 ||
         Format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

ShapeRects KeyColorShape(const QImage& Look, QRgb Key) {
  const QImage Pixels = IsRgb32Family(Look.format()) ? Look : Look.convertToFormat(QImage::Format_ARGB32);
  const std::uint32_t KeyRgb = Key & 0xFFFFFFu;
  return BuildShape(Pixels, [KeyRgb](std::uint32_t Pixel) { return (Pixel & 0xFFFFFFu) != KeyRgb; });
}

ShapeRects AlphaShape(const QImage& Argb) {
  if (!Argb.hasAlphaChannel()) return BuildShape(Argb, [](std::uint32_t) { return true; });
  const bool Direct = Argb.format() == QImage::Format_ARGB32 || Argb.format() == QImage::Format_ARGB32_Premultiplied;
  const QImage Pixels = Direct ? Argb : Argb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return BuildShape(Pixels, [](std::uint32_t Pixel) { return (Pixel >> 24) != 0; });
}

bool SameShape(const ShapeRects& A, const ShapeRects& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const xcb_rectangle_t& L, const xcb_rectangle_t& R) {
    return L.x == R.x && L.y == R.y && L.width == R.width && L.height == R.height;
  });
}

QRegion ShapeToRegion(const ShapeRects& Rects) {
  QRegion Region;
  for (const auto& R : Rects) Region += QRect(R.x, R.y, R.width, R.height);
  return Region;
}

void BandedRectangles::BeginRow(int Y) {
  y_ = Y;
  rowStart_ = rects_.size();
}

void BandedRectangles::AddRun(int Left, int Right) {
  rects_.push_back({static_cast<int16_t>(Left), static_cast<int16_t>(y_), static_cast<uint16_t>(Right - Left), 1});
}

bool BandedRectangles::RowRepeatsBand() const {
  if (!haveBand_) return false;
  const std::size_t BandCount = rowStart_ - bandStart_;
  const std::size_t RowCount = rects_.size() - rowStart_;
  if (BandCount != RowCount || RowCount == 0) return false;
  const xcb_rectangle_t& First = rects_[bandStart_];
  // A band at y 4 with height 3 can only take in row 7. If row 7 was empty, row 8 starts a new
  // band even with the same runs.
  if (First.y + First.height != y_) return false;
  for (std::size_t I = 0; I < RowCount; ++I) {
    const xcb_rectangle_t& Above = rects_[bandStart_ + I];
    const xcb_rectangle_t& Here = rects_[rowStart_ + I];
    if (Above.x != Here.x || Above.width != Here.width) return false;
  }
  return true;
}

// A repeated row adds 1 to the height of each rectangle in the band, and its own rectangles are
// cut off again. Rows 0 and 1 with the run (2, 5) thus end as one rectangle, 3 wide and 2 high. An
// empty row leaves the band as it was.
void BandedRectangles::EndRow() {
  if (RowRepeatsBand()) {
    for (std::size_t I = bandStart_; I < rowStart_; ++I) ++rects_[I].height;
    rects_.resize(rowStart_);
  } else if (rects_.size() > rowStart_) {
    bandStart_ = rowStart_;
    haveBand_ = true;
  }
}

}  // namespace X11Support::Detail
