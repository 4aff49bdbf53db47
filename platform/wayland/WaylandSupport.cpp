#include "wayland/WaylandSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cstring>

#include "InputRegion.h"
#include "MoveEnd.h"
#include "toolkit/Graphics.h"

namespace WaylandSupport {

using namespace Detail;

namespace {

// Long enough for any ordinary drag; it only matters where a compositor
// gives none of the signals of the move's end, and then the drag image
// merely stays that long.
constexpr std::chrono::milliseconds MoveFallback{10000};

TMoveEndSignal& LastEnd() {
  static TMoveEndSignal Signal = TMoveEndSignal::None;
  return Signal;
}

// An empty region would mean "no mask" (the whole window): a shape that
// takes nothing becomes one unit outside the window.
void SetInputRegion(QWidget* TopLevel, const QRegion& Region) {
  QWidget* Window = TopLevel->window();
  Window->setMask(Region.isEmpty() ? QRegion(-1, -1, 1, 1) : Region);
}

}  // namespace

bool Active() {
  return QGuiApplication::instance() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QSize ScreenSize() {
  QScreen* Screen = QGuiApplication::primaryScreen();
  return Screen ? Screen->size() * Screen->devicePixelRatio() : QSize();
}

QRect NativeBounds(QWidget* TopLevel) {
  const QRect Logical = TopLevel->window()->geometry();
  const qreal Ratio = TopLevel->devicePixelRatioF();
  return QRect(Logical.topLeft() * Ratio, Logical.size() * Ratio);
}

bool LeftButtonDown() { return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton); }

QPoint PointerPosition() {
  QScreen* Screen = QGuiApplication::primaryScreen();
  return QCursor::pos() * (Screen ? Screen->devicePixelRatio() : 1.0);
}

void CaptureScreen(Graphics::TBitmap& Dest, const QRect& Area) {
  const QSize Size = Area.size().expandedTo(QSize(0, 0));
  Dest.SetPixelFormat(Graphics::pf24bit);
  Dest.SetSize(Size.width(), Size.height());
  for (int Y = 0; Y < Size.height(); ++Y) std::memset(Dest.Scanline(Y), 0, static_cast<std::size_t>(Size.width()) * 3);
}

void CreateArgbWindow(QWidget* TopLevel) {
  if (TopLevel) TopLevel->window()->winId();
}

void ShapeFromAlpha(QWidget* TopLevel, const QImage& Argb) {
  if (TopLevel) SetInputRegion(TopLevel, AlphaRegion(Argb, TopLevel->devicePixelRatioF()));
}

void ShapeFromKeyColor(QWidget* TopLevel, const QImage& Look, QRgb Key) {
  if (TopLevel) SetInputRegion(TopLevel, KeyColorRegion(Look, Key, TopLevel->devicePixelRatioF()));
}

void ClearShape(QWidget* TopLevel) {
  if (TopLevel) TopLevel->window()->clearMask();
}

void RunMoveLoop(QWidget* TopLevel) {
  LastEnd() = TMoveEndSignal::None;
  QWidget* Window = TopLevel ? TopLevel->window() : nullptr;
  QWindow* Handle = Window ? Window->windowHandle() : nullptr;
  if (!Handle || !Window->isVisible() || !Handle->startSystemMove()) return;
  TMoveEndWait Wait(Handle, MoveFallback);
  LastEnd() = Wait.Run();
}

const char* LastMoveEnd() { return SignalName(LastEnd()); }

void HideTopLevel(QWidget* TopLevel) {
  if (TopLevel) TopLevel->window()->hide();
}

}  // namespace WaylandSupport
