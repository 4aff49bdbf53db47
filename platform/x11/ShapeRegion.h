// ShapeRegion.h - the rectangles of a window shape, built from an image: one
// rectangle per run of kept pixels in a row, rows with identical runs merged
// into one band, in the YX-banded order the SHAPE extension accepts without
// sorting.
#pragma once

#include <xcb/xproto.h>

#include <QImage>
#include <QRegion>
#include <QRgb>

#include <vector>

namespace X11Support::Detail {

using ShapeRects = std::vector<xcb_rectangle_t>;

// Pixels whose red, green and blue differ from Key's (alpha ignored).
ShapeRects KeyColorShape(const QImage& Look, QRgb Key);
// Pixels with alpha above 0 (every pixel of an image without alpha).
ShapeRects AlphaShape(const QImage& Argb);

bool SameShape(const ShapeRects& A, const ShapeRects& B);
QRegion ShapeToRegion(const ShapeRects& Rects);

// Collects row runs and merges a row into the band above when its runs are
// the same and it follows that band without a gap.
class BandedRectangles {
 public:
  void BeginRow(int Y);
  void AddRun(int Left, int Right);  // pixels Left .. Right-1
  void EndRow();
  ShapeRects Take() { return std::move(rects_); }

 private:
  bool RowRepeatsBand() const;

  ShapeRects rects_;
  std::size_t bandStart_ = 0;
  std::size_t rowStart_ = 0;
  bool haveBand_ = false;
  int y_ = 0;
};

}  // namespace X11Support::Detail
