// MoveLoop.h - the modal move loop: the window follows the pointer until the
// left button is released, moved either by the window manager or by us.
#pragma once

#include "X11Probes.h"
#include "XcbContext.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <optional>

class QWidget;

namespace X11Support::Detail {

struct PointerState {
  bool Valid = false;
  QPoint Root;             // native pixels
  std::uint16_t Mask = 0;  // key and button state
  bool LeftDown() const { return Valid && (Mask & XCB_BUTTON_MASK_1); }
};
PointerState QueryPointer(XcbContext& Context);

// A point in Qt's device-independent pixels, in the server's native ones.
QPoint NativeFromLogical(QWidget* TopLevel, QPointF Logical);

// The root position in native pixels of a button event Qt reports at Global:
// the event the connection last delivered (Recorded, its press or release)
// when Qt's rounded position is its own, else Global scaled.
QPoint NativeOfButtonEvent(QWidget* TopLevel, QPointF Global, std::optional<QPoint> Recorded);

// Top-left corner of Window's client area on the root, in native pixels.
QPoint ServerOrigin(XcbContext& Context, xcb_window_t Window);

// Dispatches Qt's events until TopLevel's geometry reports the server's
// position of Window (Qt learns it from ConfigureNotify), at most a short
// while; then makes Qt take it. QtHeardOfMoves: Qt's geometry changed during
// the move, so the last report is worth waiting for.
void SyncQtPosition(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window, bool QtHeardOfMoves);

// Without a window manager: grabs the pointer and moves the window by the
// pointer's movement from Grip (native pixels; the pointer's position at the
// start when empty). Driven by events: motion (the grab's, and the button
// watch's raw motion, which comes even when the grab is refused) only
// triggers a fresh pointer query, so a burst of motion costs one query and
// at most one move; the release comes from the grab or the button watch.
// Only a server without XInput 2.1 is polled.
class PointerDragLoop : public QObject {
 public:
  PointerDragLoop(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window, std::optional<QPoint> Grip);
  void Run(MoveLoopStats& Stats);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Step();
  void StepSoon();
  void ReleasedAt(QPoint NativeRoot);
  void MoveTo(QPoint PointerRoot);
  void Finish();

  XcbContext& context_;
  QWidget* topLevel_;
  xcb_window_t window_;
  std::optional<QPoint> grip_;
  QEventLoop loop_;
  QTimer poll_;
  QTimer releaseGrace_;
  QPoint upAt_;
  QPoint startPointer_;
  QPoint startOrigin_;
  QPoint lastTarget_;
  bool stepQueued_ = false;
  bool finished_ = false;
  MoveLoopStats* stats_ = nullptr;
};

// With a window manager that supports _NET_WM_MOVERESIZE: hands the move to
// it, from Grip when given, and waits until the move is over and the window
// has come to rest. The end is the left button's release as the button
// watch reports it; under Xwayland, whose compositor keeps the release from
// X, the pointer coming back to the window once the compositor lets it go,
// and failing that the window and the pointer at rest. A move the window
// manager may have started after the release is cancelled.
class WindowManagerDrag : public QObject, public QAbstractNativeEventFilter {
 public:
  WindowManagerDrag(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window, std::optional<QPoint> Grip);
  void Run(MoveLoopStats& Stats);

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  // The pointer's crossings of the window, as the server reports them: Qt
  // holds them back while it believes a button is down.
  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr* Result) override;

 private:
  void SendMoveResize(QPoint PointerRoot, uint32_t Action);
  void WaitForEnd();
  void WaitUntilAtRest();

  XcbContext& context_;
  QWidget* topLevel_;
  xcb_window_t window_;
  std::optional<QPoint> grip_;
  bool xwayland_ = false;
  QEventLoop loop_;
  QTimer rest_;
  QPoint lastOrigin_;
  QElapsedTimer still_;
  bool pointerLeft_ = false;
  MoveLoopStats* stats_ = nullptr;
};

// Whether the server is Xwayland (a Wayland compositor's X server).
bool UnderXwayland(XcbContext& Context);

}  // namespace X11Support::Detail
