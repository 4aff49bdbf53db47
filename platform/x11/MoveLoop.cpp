#include "MoveLoop.h"

#include "LeftButtonWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace X11Support::Detail {

namespace {

// Qt reports positions in device-independent pixels; the server in native ones.
QPoint LogicalFromNative(QWidget* TopLevel, QPoint Native) {
  const QWindow* Handle = TopLevel->windowHandle();
  const qreal Ratio = Handle ? Handle->devicePixelRatio() : 1.0;
  if (Ratio == 1.0) return Native;
  return QPoint(static_cast<int>(std::lround(Native.x() / Ratio)), static_cast<int>(std::lround(Native.y() / Ratio)));
}

void DispatchFor(int Milliseconds) {
  QEventLoop Pause;
  QTimer::singleShot(Milliseconds, &Pause, &QEventLoop::quit);
  Pause.exec();
}

}  // namespace

QPoint NativeFromLogical(QWidget* TopLevel, QPoint Logical) {
  const QWindow* Handle = TopLevel->windowHandle();
  const qreal Ratio = Handle ? Handle->devicePixelRatio() : 1.0;
  if (Ratio == 1.0) return Logical;
  return QPoint(static_cast<int>(std::lround(Logical.x() * Ratio)), static_cast<int>(std::lround(Logical.y() * Ratio)));
}

PointerState QueryPointer(XcbContext& Context) {
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_query_pointer_reply_t> Reply(xcb_query_pointer_reply(C, xcb_query_pointer(C, Context.Root()), nullptr));
  PointerState State;
  if (!Reply) return State;
  State.Valid = true;
  State.Root = QPoint(Reply->root_x, Reply->root_y);
  State.Mask = Reply->mask;
  return State;
}

QPoint ServerOrigin(XcbContext& Context, xcb_window_t Window) {
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_translate_coordinates_reply_t> Reply(
      xcb_translate_coordinates_reply(C, xcb_translate_coordinates(C, Window, Context.Root(), 0, 0), nullptr));
  return Reply ? QPoint(Reply->dst_x, Reply->dst_y) : QPoint();
}

void SyncQtPosition(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window) {
  const QPoint Wanted = LogicalFromNative(TopLevel, ServerOrigin(Context, Window));
  QElapsedTimer Waited;
  Waited.start();
  while (TopLevel->geometry().topLeft() != Wanted && Waited.elapsed() < 500) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (TopLevel->geometry().topLeft() != Wanted) QThread::usleep(200);
  }
  if (TopLevel->geometry().topLeft() != Wanted) TopLevel->move(TopLevel->pos() + (Wanted - TopLevel->geometry().topLeft()));
}

PointerDragLoop::PointerDragLoop(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window,
                                 std::optional<QPoint> Grip)
    : context_(Context), topLevel_(TopLevel), window_(Window), grip_(Grip) {
  connect(&poll_, &QTimer::timeout, this, &PointerDragLoop::Step);
}

void PointerDragLoop::Run(MoveLoopStats& Stats) {
  stats_ = &Stats;
  const PointerState Start = QueryPointer(context_);
  if (!Start.LeftDown()) return;
  Stats.ButtonWasDown = true;
  startPointer_ = grip_.value_or(Start.Root);
  startOrigin_ = lastTarget_ = ServerOrigin(context_, window_);

  // Qt grabs through XInput 2 when it uses it for the mouse; a core grab would
  // fail while the press's implicit XI2 grab is still active.
  QWindow* Handle = topLevel_->windowHandle();
  const bool Grabbed = Handle && Handle->setMouseGrabEnabled(true);
  QCoreApplication::instance()->installEventFilter(this);
  // Motion events drive the loop; the poll only catches a release we were
  // not told about, or moves the window when the grab was refused.
  poll_.start(Grabbed ? 10 : 2);
  Step();  // the button may have come up before the grab
  if (!finished_) loop_.exec();
  poll_.stop();
  QCoreApplication::instance()->removeEventFilter(this);
  if (Grabbed) Handle->setMouseGrabEnabled(false);
  xcb_flush(context_.Connection());
  stats_ = nullptr;
}

bool PointerDragLoop::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::MouseMove:
      ++stats_->PointerEvents;
      StepSoon();
      return true;
    case QEvent::MouseButtonRelease:
      ++stats_->PointerEvents;
      Step();
      return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      ++stats_->PointerEvents;
      return true;
    default:
      return QObject::eventFilter(Watched, Event);
  }
}

void PointerDragLoop::StepSoon() {
  if (stepQueued_) return;
  stepQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        stepQueued_ = false;
        Step();
      },
      Qt::QueuedConnection);
}

void PointerDragLoop::Step() {
  if (finished_) return;
  const PointerState Now = QueryPointer(context_);
  if (!Now.Valid) {
    Finish();
    return;
  }
  const QPoint Target = startOrigin_ + (Now.Root - startPointer_);
  if (Target != lastTarget_) {
    const uint32_t Position[] = {static_cast<uint32_t>(Target.x()), static_cast<uint32_t>(Target.y())};
    xcb_configure_window(context_.Connection(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, Position);
    xcb_flush(context_.Connection());
    lastTarget_ = Target;
    ++stats_->Moves;
  }
  if (!Now.LeftDown()) Finish();
}

void PointerDragLoop::Finish() {
  finished_ = true;
  loop_.quit();
}

bool UnderXwayland(XcbContext& Context) {
  xcb_connection_t* C = Context.Connection();
  static constexpr char Name[] = "XWAYLAND";
  XcbReply<xcb_query_extension_reply_t> Reply(
      xcb_query_extension_reply(C, xcb_query_extension(C, sizeof Name - 1, Name), nullptr));
  return Reply && Reply->present;
}

WindowManagerDrag::WindowManagerDrag(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window,
                                     std::optional<QPoint> Grip)
    : context_(Context), topLevel_(TopLevel), window_(Window), grip_(Grip) {
  rest_.setSingleShot(true);
  connect(&rest_, &QTimer::timeout, &loop_, &QEventLoop::quit);
}

void WindowManagerDrag::Run(MoveLoopStats& Stats) {
  // A click that is already over starts nothing: the window manager would
  // take the request as a move without a button and follow the pointer.
  const PointerState Start = QueryPointer(context_);
  if (!Start.LeftDown()) return;
  Stats.ButtonWasDown = true;
  Stats.UsedWindowManager = true;
  stats_ = &Stats;
  xwayland_ = UnderXwayland(context_);
  // The window manager must be able to grab the pointer: give up ours (the
  // implicit grab of the press included).
  xcb_ungrab_pointer(context_.Connection(), XCB_CURRENT_TIME);
  SendMoveResize(grip_.value_or(Start.Root), 8 /* _NET_WM_MOVERESIZE_MOVE */);
  WaitForEnd(Stats);
  // The request may have reached the window manager only after the release;
  // it would then move the window with no button held until the next click.
  SendMoveResize(QPoint(), 11 /* _NET_WM_MOVERESIZE_CANCEL */);
  WaitUntilAtRest();
  stats_ = nullptr;
}

// What QWindow::startSystemMove() sends, but with the press's position (or
// the pointer's now): Qt would send the last position it saw over this
// window, which is stale when the press was on another window, and window
// managers take it as the start of the drag.
void WindowManagerDrag::SendMoveResize(QPoint PointerRoot, uint32_t Action) {
  xcb_connection_t* C = context_.Connection();
  xcb_client_message_event_t Message{};
  Message.response_type = XCB_CLIENT_MESSAGE;
  Message.format = 32;
  Message.window = window_;
  Message.type = context_.Atom("_NET_WM_MOVERESIZE");
  Message.data.data32[0] = static_cast<uint32_t>(PointerRoot.x());
  Message.data.data32[1] = static_cast<uint32_t>(PointerRoot.y());
  Message.data.data32[2] = Action;
  Message.data.data32[3] = XCB_BUTTON_INDEX_1;
  Message.data.data32[4] = 1;  // source: an ordinary application
  xcb_send_event(C, 0, context_.Root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&Message));
  xcb_flush(C);
}

void WindowManagerDrag::WaitForEnd(MoveLoopStats& Stats) {
  LeftButtonWatch* Watch = LeftButtonWatch::For(context_);
  QTimer Poll;
  if (Watch) {
    Watch->OnLeftReleased = [this] { loop_.quit(); };
    if (!Watch->Down()) return;
  } else {
    // No raw events from this server: ask it.
    connect(&Poll, &QTimer::timeout, &loop_, [this] {
      if (!QueryPointer(context_).LeftDown()) loop_.quit();
    });
    Poll.start(10);
  }
  QCoreApplication::instance()->installEventFilter(this);
  // Under Xwayland the pointer may never be seen released: the window and
  // the pointer both at rest this long ends the wait all the same.
  if (xwayland_) rest_.start(400);
  loop_.exec();
  rest_.stop();
  QCoreApplication::instance()->removeEventFilter(this);
  if (Watch) Watch->OnLeftReleased = nullptr;
  (void)Stats;
}

bool WindowManagerDrag::eventFilter(QObject* Watched, QEvent* Event) {
  auto* Widget = qobject_cast<QWidget*>(Watched);
  const bool Ours = Widget && Widget->window() == topLevel_;
  switch (Event->type()) {
    case QEvent::Move:
      if (Watched == topLevel_ && rest_.isActive()) rest_.start();
      break;
    case QEvent::MouseMove:
      if (Ours && rest_.isActive()) rest_.start();
      if (Ours) ++stats_->PointerEvents;
      break;
    case QEvent::Leave:
      if (Watched == topLevel_) pointerLeft_ = true;
      break;
    case QEvent::Enter:
      // The compositor took the pointer for the move and gives it back
      // after the release.
      if (Watched == topLevel_ && pointerLeft_ && xwayland_) loop_.quit();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
      if (Ours) {
        ++stats_->PointerEvents;
        loop_.quit();
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(Watched, Event);
}

// The window manager may still be handling the last motion when we see the
// button up; wait until two readings 15 ms apart agree.
void WindowManagerDrag::WaitUntilAtRest() {
  QPoint Last = ServerOrigin(context_, window_);
  for (int Round = 0; Round < 20; ++Round) {
    DispatchFor(15);
    const QPoint Now = ServerOrigin(context_, window_);
    if (Now == Last) return;
    Last = Now;
  }
}

}  // namespace X11Support::Detail
