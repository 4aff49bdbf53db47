#include "MoveLoop.h"

#include "LeftButtonWatch.h"

#include <xcb/xinput.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <functional>
#include <string_view>

namespace X11Support::Detail {

namespace {

// Qt reports positions in device-independent pixels; the server in native ones.
QPoint LogicalFromNative(QWidget* TopLevel, QPoint Native) {
  const QWindow* Handle = TopLevel->windowHandle();
  const qreal Ratio = Handle ? Handle->devicePixelRatio() : 1.0;
  if (Ratio == 1.0) return Native;
  return QPoint(static_cast<int>(std::lround(Native.x() / Ratio)), static_cast<int>(std::lround(Native.y() / Ratio)));
}

// Calls Moved whenever Qt reports a new position of Widget.
class TMoveWatch : public QObject {
 public:
  TMoveWatch(QWidget* Widget, std::function<void()> Moved) : widget_(Widget), moved_(std::move(Moved)) {
    widget_->installEventFilter(this);
  }
  ~TMoveWatch() override { widget_->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == widget_ && Event->type() == QEvent::Move) moved_();
    return false;
  }

 private:
  QWidget* widget_;
  std::function<void()> moved_;
};

// Calls Configured whenever the server reports Window moved or resized
// (ConfigureNotify, the server's or a window manager's synthetic one).
class TConfigureWatch : public QAbstractNativeEventFilter {
 public:
  TConfigureWatch(xcb_window_t Window, std::function<void()> Configured)
      : window_(Window), configured_(std::move(Configured)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~TConfigureWatch() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
  TConfigureWatch(const TConfigureWatch&) = delete;
  TConfigureWatch& operator=(const TConfigureWatch&) = delete;

  bool nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) override {
    if (EventType != "xcb_generic_event_t") return false;
    const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
    if ((Event->response_type & 0x7F) == XCB_CONFIGURE_NOTIFY &&
        reinterpret_cast<const xcb_configure_notify_event_t*>(Event)->window == window_)
      configured_();
    return false;
  }

 private:
  xcb_window_t window_;
  std::function<void()> configured_;
};

}  // namespace

QPoint NativeFromLogical(QWidget* TopLevel, QPointF Logical) {
  // Qt's fractional positions name device pixels exactly; rounded first,
  // they would not.
  const QWindow* Handle = TopLevel->windowHandle();
  const qreal Ratio = Handle ? Handle->devicePixelRatio() : 1.0;
  if (Ratio == 1.0) return Logical.toPoint();
  return QPoint(static_cast<int>(std::lround(Logical.x() * Ratio)), static_cast<int>(std::lround(Logical.y() * Ratio)));
}

QPoint NativeOfButtonEvent(QWidget* TopLevel, QPointF Global, std::optional<QPoint> Recorded) {
  if (!Recorded) return NativeFromLogical(TopLevel, Global);
  const QWindow* Handle = TopLevel->windowHandle();
  const qreal Ratio = Handle ? Handle->devicePixelRatio() : 1.0;
  const QPointF Near = QPointF(*Recorded) / Ratio - Global;
  if (std::abs(Near.x()) <= 0.5 && std::abs(Near.y()) <= 0.5) return *Recorded;
  return NativeFromLogical(TopLevel, Global);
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

void SyncQtPosition(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window, bool QtHeardOfMoves) {
  const QPoint Wanted = LogicalFromNative(TopLevel, ServerOrigin(Context, Window));
  const auto InPlace = [&] { return TopLevel->geometry().topLeft() == Wanted; };
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (InPlace()) return;
  // The last ConfigureNotify of the move is on its way. A window manager
  // that never sends one for a window in its frame (weston's) has told Qt
  // nothing all along: then Qt's idea is set at once.
  QEventLoop Wait;
  QTimer GiveUp;
  GiveUp.setSingleShot(true);
  QObject::connect(&GiveUp, &QTimer::timeout, &Wait, &QEventLoop::quit);
  TMoveWatch Watch(TopLevel, [&] {
    if (InPlace()) Wait.quit();
  });
  GiveUp.start(QtHeardOfMoves ? 500 : 30);
  Wait.exec();
  if (!InPlace()) TopLevel->move(TopLevel->pos() + (Wanted - TopLevel->geometry().topLeft()));
}

PointerDragLoop::PointerDragLoop(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window,
                                 std::optional<QPoint> Grip)
    : context_(Context), topLevel_(TopLevel), window_(Window), grip_(Grip) {
  releaseGrace_.setSingleShot(true);
  connect(&releaseGrace_, &QTimer::timeout, this, [this] { ReleasedAt(upAt_); });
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
  // Events drive the loop: the grab's pointer events, and the button watch's
  // raw motion and releases, which come whoever holds the pointer (the grab
  // may be refused) and tell of a release the grab never saw. A server
  // without them is asked at a steady pace instead.
  LeftButtonWatch* Watch = LeftButtonWatch::For(context_);
  if (Watch) {
    Watch->FollowMotion([this] { StepSoon(); });
    Watch->OnLeftReleased = [this] { Step(); };
  } else {
    connect(&poll_, &QTimer::timeout, this, &PointerDragLoop::Step);
    poll_.start(Grabbed ? 10 : 2);
  }
  Step();  // the button may have come up before the grab
  if (!finished_) loop_.exec();
  poll_.stop();
  if (Watch) {
    Watch->FollowMotion(nullptr);
    Watch->OnLeftReleased = nullptr;
  }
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
    case QEvent::MouseButtonRelease: {
      ++stats_->PointerEvents;
      const auto* Release = static_cast<QMouseEvent*>(Event);
      if (Release->button() == Qt::LeftButton)
        ReleasedAt(NativeOfButtonEvent(topLevel_, Release->globalPosition(), context_.LastReleaseRoot()));
      else
        Step();
      return true;
    }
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
  if (Now.LeftDown()) {
    MoveTo(Now.Root);
    return;
  }
  // Once the button is up, where the pointer went afterwards is no part of
  // the drag: the release event says where it ended (ReleasedAt). It is on
  // its way; should it not come, the pointer now is the best guess.
  if (!releaseGrace_.isActive()) {
    upAt_ = Now.Root;
    releaseGrace_.start(30);
  }
}

void PointerDragLoop::ReleasedAt(QPoint NativeRoot) {
  if (finished_) return;
  MoveTo(NativeRoot);
  Finish();
}

void PointerDragLoop::MoveTo(QPoint PointerRoot) {
  const QPoint Target = startOrigin_ + (PointerRoot - startPointer_);
  if (Target == lastTarget_) return;
  const uint32_t Position[] = {static_cast<uint32_t>(Target.x()), static_cast<uint32_t>(Target.y())};
  xcb_configure_window(context_.Connection(), window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, Position);
  xcb_flush(context_.Connection());
  lastTarget_ = Target;
  ++stats_->Moves;
}

void PointerDragLoop::Finish() {
  finished_ = true;
  loop_.quit();
}

bool UnderXwayland(XcbContext& Context) {
  xcb_connection_t* C = Context.Connection();
  static constexpr char Name[] = "XWAYLAND";
  XcbReply<xcb_query_extension_reply_t> Extension(
      xcb_query_extension_reply(C, xcb_query_extension(C, sizeof Name - 1, Name), nullptr));
  if (Extension && Extension->present) return true;
  // Older Xwayland servers have no extension of their own, but name their
  // input devices after themselves.
  XcbReply<xcb_input_xi_query_device_reply_t> Devices(
      xcb_input_xi_query_device_reply(C, xcb_input_xi_query_device(C, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!Devices) return false;
  for (auto It = xcb_input_xi_query_device_infos_iterator(Devices.get()); It.rem; xcb_input_xi_device_info_next(&It)) {
    const std::string_view DeviceName(xcb_input_xi_device_info_name(It.data),
                                      static_cast<std::size_t>(xcb_input_xi_device_info_name_length(It.data)));
    if (DeviceName.starts_with("xwayland-")) return true;
  }
  return false;
}

WindowManagerDrag::WindowManagerDrag(XcbContext& Context, QWidget* TopLevel, xcb_window_t Window,
                                     std::optional<QPoint> Grip)
    : context_(Context), topLevel_(TopLevel), window_(Window), grip_(Grip) {
  // Qt hears of no move while the compositor holds the pointer: ask the
  // server where the window is.
  connect(&rest_, &QTimer::timeout, this, [this] {
    const QPoint Now = ServerOrigin(context_, window_);
    if (Now != lastOrigin_) {
      lastOrigin_ = Now;
      still_.restart();
    } else if (still_.elapsed() >= 300) {
      loop_.quit();
    }
  });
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
  WaitForEnd();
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

void WindowManagerDrag::WaitForEnd() {
  LeftButtonWatch* Watch = LeftButtonWatch::For(context_);
  QTimer Poll;
  if (Watch) {
    if (!Watch->Down()) return;
    Watch->OnLeftReleased = [this] { loop_.quit(); };
  } else {
    // No raw events from this server: ask it.
    connect(&Poll, &QTimer::timeout, &loop_, [this] {
      if (!QueryPointer(context_).LeftDown()) loop_.quit();
    });
    Poll.start(10);
  }
  QCoreApplication::instance()->installEventFilter(this);
  QCoreApplication::instance()->installNativeEventFilter(this);
  // Under Xwayland the release may never reach X: the window at rest for
  // 300 ms ends the wait all the same. At worst the drag image gives way
  // while the hand holds still; the window stays one and keeps following.
  if (xwayland_) {
    lastOrigin_ = ServerOrigin(context_, window_);
    still_.start();
    rest_.start(50);
  }
  loop_.exec();
  rest_.stop();
  QCoreApplication::instance()->removeNativeEventFilter(this);
  QCoreApplication::instance()->removeEventFilter(this);
  if (Watch) Watch->OnLeftReleased = nullptr;
}

bool WindowManagerDrag::eventFilter(QObject* Watched, QEvent* Event) {
  auto* Widget = qobject_cast<QWidget*>(Watched);
  const bool Ours = Widget && Widget->window() == topLevel_;
  switch (Event->type()) {
    case QEvent::MouseMove:
      if (Ours) ++stats_->PointerEvents;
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

bool WindowManagerDrag::nativeEventFilter(const QByteArray& EventType, void* Message, qintptr*) {
  if (!xwayland_ || EventType != "xcb_generic_event_t") return false;
  const auto* Event = static_cast<const xcb_generic_event_t*>(Message);
  const std::uint8_t Type = Event->response_type & 0x7F;
  bool Entered = false, Left = false;
  if (Type == XCB_ENTER_NOTIFY || Type == XCB_LEAVE_NOTIFY) {
    const auto* Crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(Event);
    if (Crossing->event != window_) return false;
    (Type == XCB_ENTER_NOTIFY ? Entered : Left) = true;
  } else if (Type == XCB_GE_GENERIC) {
    const auto* Generic = reinterpret_cast<const xcb_ge_generic_event_t*>(Event);
    const xcb_query_extension_reply_t* Input = xcb_get_extension_data(context_.Connection(), &xcb_input_id);
    if (!Input || !Input->present || Generic->extension != Input->major_opcode) return false;
    if (Generic->event_type != XCB_INPUT_ENTER && Generic->event_type != XCB_INPUT_LEAVE) return false;
    const auto* Crossing = reinterpret_cast<const xcb_input_enter_event_t*>(Event);
    if (Crossing->event != window_) return false;
    (Generic->event_type == XCB_INPUT_ENTER ? Entered : Left) = true;
  }
  // The compositor takes the pointer away from the window for the move and
  // gives it back once the button is up.
  if (Left) pointerLeft_ = true;
  if (Entered && pointerLeft_) loop_.quit();
  return false;
}

// The window manager may still be handling the last motion when we see the
// button up: the window is at rest once 15 ms have passed without a report
// that it moved, 300 ms at most.
void WindowManagerDrag::WaitUntilAtRest() {
  QEventLoop Rest;
  QTimer Quiet, GiveUp;
  Quiet.setSingleShot(true);
  GiveUp.setSingleShot(true);
  connect(&Quiet, &QTimer::timeout, &Rest, &QEventLoop::quit);
  connect(&GiveUp, &QTimer::timeout, &Rest, &QEventLoop::quit);
  const TConfigureWatch Watch(window_, [&Quiet] { Quiet.start(15); });
  Quiet.start(15);
  GiveUp.start(300);
  Rest.exec();
}

}  // namespace X11Support::Detail
