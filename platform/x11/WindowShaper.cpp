/*
 * Sends a window's shape to the server and remembers it as bytes in a dynamic property of the
 * widget. Apply compares the wanted bytes with the remembered ones and sends requests only when
 * they differ; Clear removes both the shape and the memory of it.
 */
#include "WindowShaper.h"

#include <xcb/shape.h>

#include <QByteArray>
#include <QVariant>
#include <QWidget>

#include <cstring>

namespace X11Support::Detail {

namespace {

constexpr const char* MemoProperty = "_x11support_applied_shape";

// The window id first: a native window created anew (same widget) has a new
// id and no shape yet.
QByteArray Memo(xcb_window_t Window, const ShapeRects& Rects, bool InputOnly) {
  QByteArray Bytes;
  // The layout is a 4-byte window id, one mode byte and 8 bytes a rectangle, so two rectangles
  // make 21 bytes. The mode byte keeps equal rectangles applied in the other mode from passing as
  // already set.
  Bytes.resize(static_cast<qsizetype>(sizeof Window + 1 + Rects.size() * sizeof(xcb_rectangle_t)));
  std::memcpy(Bytes.data(), &Window, sizeof Window);
  Bytes[sizeof Window] = InputOnly ? 'i' : 'b';
  if (!Rects.empty())
    std::memcpy(Bytes.data() + sizeof Window + 1, Rects.data(), Rects.size() * sizeof(xcb_rectangle_t));
  return Bytes;
}

}  // namespace

bool WindowShaper::Available() const {
  const xcb_query_extension_reply_t* Extension = xcb_get_extension_data(context_.Connection(), &xcb_shape_id);
  return Extension && Extension->present;
}

void WindowShaper::Apply(QWidget* TopLevel, xcb_window_t Window, const ShapeRects& Rects, bool InputOnly) {
  QByteArray Wanted = Memo(Window, Rects, InputOnly);
  if (TopLevel->property(MemoProperty).toByteArray() == Wanted) return;

  xcb_connection_t* C = context_.Connection();
  const auto Count = static_cast<uint32_t>(Rects.size());
  // A mask of XCB_NONE removes the bounding shape, so one left by an earlier call without
  // InputOnly does not go on clipping the window.
  if (InputOnly)
    xcb_shape_mask(C, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, Window, 0, 0, XCB_NONE);
  else
    xcb_shape_rectangles(C, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, Window, 0, 0, Count,
                         Rects.data());
  // An empty list sets an empty input region, and the pointer then passes through the whole
  // window.
  xcb_shape_rectangles(C, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_YX_BANDED, Window, 0, 0, Count,
                       Rects.data());
  xcb_flush(C);
  TopLevel->setProperty(MemoProperty, Wanted);
}

void WindowShaper::Clear(QWidget* TopLevel, xcb_window_t Window) {
  xcb_connection_t* C = context_.Connection();
  for (xcb_shape_kind_t Kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
    xcb_shape_mask(C, XCB_SHAPE_SO_SET, Kind, Window, 0, 0, XCB_NONE);
  xcb_flush(C);
  // Without this reset, an Apply of the same shape after Clear would match the old bytes and send
  // nothing.
  TopLevel->setProperty(MemoProperty, QVariant());
}

}  // namespace X11Support::Detail
