// WindowShaper.h - sets a top-level's bounding and input shape (or the input
// shape alone) through the SHAPE extension, skipping the requests when the
// window already has the shape (a repaint that changed nothing under the key
// colour).
#pragma once

#include "ShapeRegion.h"
#include "XcbContext.h"

class QWidget;

namespace X11Support::Detail {

class WindowShaper {
 public:
  explicit WindowShaper(XcbContext& Context) : context_(Context) {}

  // Whether the server offers SHAPE (input shapes need version 1.1).
  bool Available() const;
  // Window is TopLevel's native window; the last shape applied is kept on the
  // widget itself, so it goes away with it.
  // InputOnly leaves what the window shows alone and sets only where it
  // takes the pointer.
  void Apply(QWidget* TopLevel, xcb_window_t Window, const ShapeRects& Rects, bool InputOnly = false);
  void Clear(QWidget* TopLevel, xcb_window_t Window);

 private:
  XcbContext& context_;
};

}  // namespace X11Support::Detail
