#include "x11/X11Support.h"

#include "CompositorWatch.h"
#include "LeftButtonWatch.h"
#include "MoveLoop.h"
#include "ScreenGrabber.h"
#include "ShapeRegion.h"
#include "Wallpaper.h"
#include "WindowManagerInfo.h"
#include "WindowShaper.h"
#include "X11Probes.h"
#include "XcbContext.h"
#include "toolkit/Graphics.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSurfaceFormat>
#include <QWidget>
#include <QWindow>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <poll.h>

namespace X11Support {

using namespace Detail;

namespace {

// The grabber keeps its shared-memory segment between captures; it belongs
// to one connection (context generation).
struct GrabberSlot {
  std::unique_ptr<ScreenGrabber> Grabber;
  unsigned long long Generation = 0;
};

ScreenGrabber& GrabberFor(XcbContext& Context) {
  static GrabberSlot Slot;
  if (!Slot.Grabber || Slot.Generation != Context.Generation()) {
    Slot.Grabber = std::make_unique<ScreenGrabber>(Context);
    Slot.Generation = Context.Generation();
  }
  return *Slot.Grabber;
}

bool& LastCaptureUsedShm() {
  static bool Used = false;
  return Used;
}

MoveLoopStats& LastStats() {
  static MoveLoopStats Stats;
  return Stats;
}

bool ShmDisabledByEnvironment() { return qEnvironmentVariableIntValue("LUCENTA_NO_SHM") == 1; }

// The visual CreateArgbWindow gets from Qt: 8 bits a channel, blue in the
// low bits (Qt passes over visuals whose blue does not start at bit 0).
bool HasArgb8888Visual(const xcb_screen_t* Screen) {
  for (auto Depth = xcb_screen_allowed_depths_iterator(Screen); Depth.rem; xcb_depth_next(&Depth)) {
    if (Depth.data->depth != 32) continue;
    for (auto Visual = xcb_depth_visuals_iterator(Depth.data); Visual.rem; xcb_visualtype_next(&Visual))
      if (Visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && Visual.data->red_mask == 0xFF0000 &&
          Visual.data->green_mask == 0xFF00 && Visual.data->blue_mask == 0xFF)
        return true;
  }
  return false;
}

bool CompositorOwnsSelection(XcbContext& Context) {
  const xcb_atom_t Selection = Context.Atom("_NET_WM_CM_S" + std::to_string(Context.ScreenNumber()));
  if (Selection == XCB_ATOM_NONE) return false;
  xcb_connection_t* C = Context.Connection();
  XcbReply<xcb_get_selection_owner_reply_t> Reply(
      xcb_get_selection_owner_reply(C, xcb_get_selection_owner(C, Selection), nullptr));
  return Reply && Reply->owner != XCB_NONE;
}

// Without X: a grab of the primary screen where the platform has one.
void CaptureWithQt(Graphics::TBitmap& Dest, const QRect& Area) {
  QScreen* Screen = QGuiApplication::primaryScreen();
  const QSize Size = Area.size().expandedTo(QSize(0, 0));
  QImage Shot;
  if (Screen && !Size.isEmpty())
    Shot = Screen->grabWindow(0, Area.x(), Area.y(), Area.width(), Area.height())
               .toImage()
               .convertToFormat(QImage::Format_RGB32);
  Dest.SetPixelFormat(Graphics::pf24bit);
  Dest.SetSize(Size.width(), Size.height());
  for (int Y = 0; Y < Size.height(); ++Y) {
    std::uint8_t* Row = Dest.Scanline(Y);
    if (Y >= Shot.height()) {
      std::memset(Row, 0, static_cast<std::size_t>(Size.width()) * 3);
      continue;
    }
    const auto* Pixels = reinterpret_cast<const QRgb*>(Shot.constScanLine(Y));
    for (int X = 0; X < Size.width(); ++X, Row += 3) {
      const QRgb Pixel = X < Shot.width() ? Pixels[X] : 0;
      Row[0] = static_cast<std::uint8_t>(qBlue(Pixel));
      Row[1] = static_cast<std::uint8_t>(qGreen(Pixel));
      Row[2] = static_cast<std::uint8_t>(qRed(Pixel));
    }
  }
}

// Qt's mask stands in where there is no X connection; an empty QRegion would
// mean "no mask", so an empty shape becomes one pixel outside the window.
void ShapeWithQt(QWidget* Window, const ShapeRects& Rects) {
  Window->setMask(Rects.empty() ? QRegion(-1, -1, 1, 1) : ShapeToRegion(Rects));
}

void ApplyShape(QWidget* TopLevel, const ShapeRects& Rects, bool InputOnly = false) {
  if (!TopLevel) return;
  QWidget* Window = TopLevel->window();
  XcbContext* Context = XcbContext::Current();
  if (!Context || !WindowShaper(*Context).Available()) {
    // Qt's mask clips painting too; for an alpha shape that only cuts away
    // pixels that are fully transparent anyway.
    ShapeWithQt(Window, Rects);
    return;
  }
  WindowShaper(*Context).Apply(Window, static_cast<xcb_window_t>(Window->winId()), Rects, InputOnly);
}

std::unique_ptr<CompositorWatch>& TheWatch() {
  // Never destroyed with the statics: a form may stop watching from an exit
  // hook that runs after them.
  static auto* Watch = new std::unique_ptr<CompositorWatch>;
  return *Watch;
}

// Asks the server, and tells a watch that follows the selection.
bool AskCompositorOwned(XcbContext& Context) {
  const bool Owned = CompositorOwnsSelection(Context);
  if (CompositorWatch* Watch = TheWatch().get(); Watch && Watch->Follows(Context)) Watch->Learn(Owned);
  return Owned;
}

}  // namespace

bool PerPixelAlphaAvailable() {
  XcbContext* context = XcbContext::Current();
  return context && AskCompositorOwned(*context) && HasArgb8888Visual(context->Screen());
}

void WatchCompositor(std::function<void()> Changed) {
  std::unique_ptr<CompositorWatch>& Watch = TheWatch();
  Watch.reset();
  XcbContext* Context = XcbContext::Current();
  if (Context && Changed) Watch = std::make_unique<CompositorWatch>(*Context, std::move(Changed));
}

bool HasCompositor() {
  XcbContext* Context = XcbContext::Current();
  if (!Context) return false;
  // A round trip saved where a watch already knows (the form's shape is set
  // as it is shown, before its first paint).
  if (const CompositorWatch* Watch = TheWatch().get(); Watch && Watch->Follows(*Context) && Watch->Owned())
    return *Watch->Owned();
  return AskCompositorOwned(*Context);
}

namespace {

// The root's size as last asked, until the screens change: Qt follows
// RandR's events and reports every change of a screen's geometry, which
// the root's size follows, so the size is asked of the server once per
// change rather than at every composite.
struct TScreenSizeCache {
  std::optional<QSize> Size;
  unsigned long long Generation = 0;
  bool Following = false;
};

TScreenSizeCache& SizeCache() {
  static TScreenSizeCache Cache;
  return Cache;
}

void ForgetScreenSize() { SizeCache().Size.reset(); }

void FollowScreen(QScreen* Screen) {
  QObject::connect(Screen, &QScreen::geometryChanged, QCoreApplication::instance(), ForgetScreenSize);
  QObject::connect(Screen, &QScreen::virtualGeometryChanged, QCoreApplication::instance(), ForgetScreenSize);
}

void FollowScreens() {
  auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!App) return;
  for (QScreen* Screen : QGuiApplication::screens()) FollowScreen(Screen);
  QObject::connect(App, &QGuiApplication::screenAdded, App, [](QScreen* Screen) {
    ForgetScreenSize();
    FollowScreen(Screen);
  });
  QObject::connect(App, &QGuiApplication::screenRemoved, App, [](QScreen*) { ForgetScreenSize(); });
}

}  // namespace

QSize ScreenSize() {
  XcbContext* Context = XcbContext::Current();
  if (!Context) {
    QScreen* Screen = QGuiApplication::primaryScreen();
    return Screen ? Screen->size() : QSize();
  }
  // (A new context comes with a new application object: followed afresh.)
  TScreenSizeCache& Cache = SizeCache();
  if (!Cache.Following || Cache.Generation != Context->Generation()) {
    Cache.Size.reset();
    Cache.Generation = Context->Generation();
    Cache.Following = true;
    FollowScreens();
  }
  if (Cache.Size) return *Cache.Size;
  xcb_connection_t* C = Context->Connection();
  XcbReply<xcb_get_geometry_reply_t> Root(xcb_get_geometry_reply(C, xcb_get_geometry(C, Context->Root()), nullptr));
  if (!Root) return QSize(Context->Screen()->width_in_pixels, Context->Screen()->height_in_pixels);
  Cache.Size = QSize(Root->width, Root->height);
  return *Cache.Size;
}

bool DisplayOpens() {
  xcb_connection_t* Connection = xcb_connect(nullptr, nullptr);
  const bool Failed = xcb_connection_has_error(Connection) != 0;
  xcb_disconnect(Connection);
  return !Failed;
}

void Prepare() { static_cast<void>(XcbContext::Current()); }

QRect NativeBounds(QWidget* TopLevel) {
  XcbContext* Context = XcbContext::Current();
  if (!Context || !TopLevel->testAttribute(Qt::WA_WState_Created)) {
    const QRect Logical = TopLevel->geometry();
    const qreal Ratio = TopLevel->devicePixelRatioF();
    return QRect(Logical.topLeft() * Ratio, Logical.size() * Ratio);
  }
  const auto Window = static_cast<xcb_window_t>(TopLevel->winId());
  xcb_connection_t* C = Context->Connection();
  const xcb_get_geometry_cookie_t Size = xcb_get_geometry(C, Window);
  const xcb_translate_coordinates_cookie_t Origin = xcb_translate_coordinates(C, Window, Context->Root(), 0, 0);
  XcbReply<xcb_get_geometry_reply_t> SizeReply(xcb_get_geometry_reply(C, Size, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> OriginReply(xcb_translate_coordinates_reply(C, Origin, nullptr));
  if (!SizeReply || !OriginReply) return QRect();
  return QRect(OriginReply->dst_x, OriginReply->dst_y, SizeReply->width, SizeReply->height);
}

bool LeftButtonDown() {
  XcbContext* Context = XcbContext::Current();
  if (!Context) return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
  // The watch answers from the server's events, without a round trip while
  // no button is held; where it cannot work, ask the server.
  if (LeftButtonWatch* Watch = LeftButtonWatch::For(*Context)) return Watch->Down();
  return QueryPointer(*Context).LeftDown();
}

bool WatchLeftButton(std::function<void()> Changed) {
  XcbContext* Context = XcbContext::Current();
  LeftButtonWatch* Watch = Context ? LeftButtonWatch::For(*Context) : nullptr;
  if (!Watch) return false;
  Watch->OnLeftChanged = std::move(Changed);
  return true;
}

QPoint PointerPosition() {
  XcbContext* Context = XcbContext::Current();
  if (!Context) {
    QScreen* Screen = QGuiApplication::primaryScreen();
    return QCursor::pos() * (Screen ? Screen->devicePixelRatio() : 1.0);
  }
  return QueryPointer(*Context).Root;
}

void CaptureScreen(Graphics::TBitmap& Dest, const QRect& Area) {
  LastCaptureUsedShm() = false;
  XcbContext* Context = XcbContext::Current();
  if (!Context || !GrabberFor(*Context).Supported()) {
    CaptureWithQt(Dest, Area);
    return;
  }
  ScreenGrabber& Grabber = GrabberFor(*Context);
  Grabber.Capture(Dest, Area.x(), Area.y(), Area.width(), Area.height(), !ShmDisabledByEnvironment());
  LastCaptureUsedShm() = Grabber.LastUsedShm();
}

void CaptureScreen(Graphics::TBitmap& Dest) { CaptureScreen(Dest, QRect(QPoint(), ScreenSize())); }

bool CaptureUsesShm() { return LastCaptureUsedShm(); }

void WatchWallpaper(std::function<void()> Changed) {
  // Never destroyed with the statics: a form may stop watching from an exit
  // hook that runs after them.
  static auto* Watch = new std::unique_ptr<WallpaperWatch>;
  Watch->reset();
  XcbContext* Context = XcbContext::Current();
  if (Context && Changed) *Watch = std::make_unique<WallpaperWatch>(*Context, std::move(Changed));
}

bool PaintWallpaper(Graphics::TBitmap& Dest, const QRect& Shows, QWidget* TopLevel) {
  XcbContext* Context = XcbContext::Current();
  return Context && Detail::PaintWallpaper(*Context, Dest, Shows, TopLevel);
}

void ShapeFromKeyColor(QWidget* TopLevel, const QImage& Look, QRgb Key) {
  ApplyShape(TopLevel, KeyColorShape(Look, Key));
}

void ShapeFromAlpha(QWidget* TopLevel, const QImage& Argb) {
  ApplyShape(TopLevel, AlphaShape(Argb), /*InputOnly*/ HasCompositor());
}

void SetBorderlessWindowHints(QWidget* TopLevel) {
  XcbContext* Context = XcbContext::Current();
  if (!Context || !TopLevel) return;
  const auto Window = static_cast<xcb_window_t>(TopLevel->window()->winId());
  xcb_connection_t* C = Context->Connection();
  // Motif hints: functions and decorations given; move and close only; no
  // decoration at all.
  constexpr uint32_t HintsFunctions = 1u << 0, HintsDecorations = 1u << 1;
  constexpr uint32_t FunctionMove = 1u << 2, FunctionClose = 1u << 5;
  const uint32_t Motif[5] = {HintsFunctions | HintsDecorations, FunctionMove | FunctionClose, 0, 0, 0};
  const xcb_atom_t MotifAtom = Context->Atom("_MOTIF_WM_HINTS");
  if (MotifAtom != XCB_ATOM_NONE)
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, MotifAtom, MotifAtom, 32, 5, Motif);
  // Qt marks a frameless window with KDE's "override" type, which openbox
  // takes as "no functions at all": it would not even move the window.
  const xcb_atom_t Type = Context->Atom("_NET_WM_WINDOW_TYPE");
  const xcb_atom_t Normal = Context->Atom("_NET_WM_WINDOW_TYPE_NORMAL");
  if (Type != XCB_ATOM_NONE && Normal != XCB_ATOM_NONE)
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, Type, XCB_ATOM_ATOM, 32, 1, &Normal);
  // picom and compton draw their shadow under a window unless it says no;
  // the window brings its own.
  const uint32_t NoShadow = 0;
  if (const xcb_atom_t Shadow = Context->Atom("_COMPTON_SHADOW"); Shadow != XCB_ATOM_NONE)
    xcb_change_property(C, XCB_PROP_MODE_REPLACE, Window, Shadow, XCB_ATOM_CARDINAL, 32, 1, &NoShadow);
  xcb_flush(C);
}

void CreateArgbWindow(QWidget* TopLevel) {
  if (!TopLevel || TopLevel->testAttribute(Qt::WA_WState_Created)) return;
  QSurfaceFormat Argb = QSurfaceFormat::defaultFormat();
  Argb.setRedBufferSize(8);
  Argb.setGreenBufferSize(8);
  Argb.setBlueBufferSize(8);
  Argb.setAlphaBufferSize(8);
  // Qt keeps a widget's window object while the widget lives, but makes a
  // new one (with the default format) after the native window was
  // destroyed: both are given the format.
  if (QWindow* Handle = TopLevel->windowHandle()) Handle->setFormat(Argb);
  const QSurfaceFormat Default = QSurfaceFormat::defaultFormat();
  QSurfaceFormat::setDefaultFormat(Argb);
  TopLevel->winId();
  QSurfaceFormat::setDefaultFormat(Default);
}

void ClearShape(QWidget* TopLevel) {
  if (!TopLevel) return;
  QWidget* Window = TopLevel->window();
  XcbContext* Context = XcbContext::Current();
  if (!Context || !WindowShaper(*Context).Available()) {
    Window->clearMask();
    return;
  }
  WindowShaper(*Context).Clear(Window, static_cast<xcb_window_t>(Window->winId()));
}

namespace {

// The frame stays on the screen, showing the window's last pixels, until the
// window manager has heard of the withdrawal: wait for the frame to be
// unmapped or destroyed, at most Timeout ms. A connection of the program's
// own listens to the frame's structure events (Qt's would hand them to its
// event loop), so the wait ends with the event, not with a poll.
void WaitUntilUnmapped(XcbContext& Context, xcb_window_t Frame, int TimeoutMilliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> Own(xcb_connect(nullptr, nullptr), &xcb_disconnect);
  xcb_connection_t* C = Own.get();
  if (xcb_connection_has_error(C) || !Context.SameServerAs(C)) return;
  const std::uint32_t Mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(C, Frame, XCB_CW_EVENT_MASK, &Mask);
  // Asked after the selection: an unmap before it shows in the state, one
  // after it comes as an event.
  XcbReply<xcb_get_window_attributes_reply_t> Attributes(
      xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, Frame), nullptr));
  if (!Attributes || Attributes->map_state != XCB_MAP_STATE_VIEWABLE) return;
  pollfd Readable{xcb_get_file_descriptor(C), POLLIN, 0};
  for (;;) {
    while (XcbReply<xcb_generic_event_t> Event{xcb_poll_for_event(C)}) {
      const std::uint8_t Type = Event->response_type & 0x7F;
      if (Type == XCB_UNMAP_NOTIFY || Type == XCB_DESTROY_NOTIFY) return;
    }
    const qint64 Left = TimeoutMilliseconds - Clock.elapsed();
    if (xcb_connection_has_error(C) || Left <= 0) return;
    poll(&Readable, 1, static_cast<int>(Left));
  }
}

}  // namespace

void HideTopLevel(QWidget* TopLevel, int TimeoutMilliseconds) {
  if (!TopLevel) return;
  QWidget* Window = TopLevel->window();
  XcbContext* Context = XcbContext::Current();
  xcb_window_t Frame = XCB_NONE;
  if (Context && Window->isVisible() && Window->testAttribute(Qt::WA_WState_Created)) {
    const auto Native = static_cast<xcb_window_t>(Window->winId());
    Frame = Context->ChildOfRootHolding(Native);
    if (Frame == Native) Frame = XCB_NONE;  // no frame: the server unmaps it in order with what follows
  }
  Window->hide();
  if (Frame != XCB_NONE) WaitUntilUnmapped(*Context, Frame, TimeoutMilliseconds);
}

void RunMoveLoop(QWidget* TopLevel, std::optional<QPointF> Grip) {
  MoveLoopStats Stats;
  QElapsedTimer Clock;
  Clock.start();
  XcbContext* Context = XcbContext::Current();
  QWidget* Window = TopLevel ? TopLevel->window() : nullptr;
  if (Context && Window && Window->isVisible()) {
    const auto Native = static_cast<xcb_window_t>(Window->winId());
    std::optional<QPoint> NativeGrip;
    if (Grip) NativeGrip = NativeOfButtonEvent(Window, *Grip, Context->LastPressRoot());
    const QPoint QtBefore = Window->geometry().topLeft();
    if (WindowManagerCanMove(*Context, Native))
      WindowManagerDrag(*Context, Window, Native, NativeGrip).Run(Stats);
    else
      PointerDragLoop(*Context, Window, Native, NativeGrip).Run(Stats);
    if (Stats.ButtonWasDown) SyncQtPosition(*Context, Window, Native, Window->geometry().topLeft() != QtBefore);
  }
  Stats.Seconds = Clock.nsecsElapsed() / 1e9;
  LastStats() = Stats;
}

MoveLoopStats LastMoveLoopStats() { return LastStats(); }

}  // namespace X11Support
