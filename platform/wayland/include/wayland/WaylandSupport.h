// WaylandSupport.h - the window-system services of the program where Qt runs
// as a Wayland client. A Wayland compositor always composites, so windows
// with per-pixel alpha are always there; what X11 lets a client do and
// Wayland does not (know or choose its own place, read the screen, see the
// pointer over other clients' windows) has a harmless stand-in here, and
// nothing above depends on it.
//
// All functions must be called on the GUI thread, with a QGuiApplication
// alive.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <functional>
#include <optional>

class QWidget;

namespace Graphics {
class TBitmap;
}

namespace WaylandSupport {

// Whether Qt runs on its Wayland platform plugin (decided by Qt when the
// application object was made; it never changes afterwards).
bool Active();

// The primary screen's size in device pixels.
QSize ScreenSize();

// The window's size in device pixels, at the place Qt believes it is: a
// Wayland client never learns where the compositor shows it.
QRect NativeBounds(QWidget* TopLevel);

// Qt's idea of the left button (it knows only about presses on the
// program's own windows).
bool LeftButtonDown();
QPoint PointerPosition();

// A client cannot read the screen: Dest becomes Area's size, black.
void CaptureScreen(Graphics::TBitmap& Dest, const QRect& Area);

// Makes the native window of TopLevel if it has none yet. A translucent
// window's buffers carry alpha whatever the output's depth: the window as
// Qt makes it.
void CreateArgbWindow(QWidget* TopLevel);

// The window's input region: the pixels of Argb (device pixels, (0,0) at
// the window's top-left) whose alpha is above 0, so that presses on fully
// transparent pixels go to what lies below where the compositor honours
// input regions. The region is set in the window's own units; at a scale
// above 1 a unit takes the pointer when any of its device pixels does.
void ShapeFromAlpha(QWidget* TopLevel, const QImage& Argb);
// The same for an opaque window keyed by colour: it takes the pointer on
// the pixels of Look whose colour differs from Key.
void ShapeFromKeyColor(QWidget* TopLevel, const QImage& Look, QRgb Key);
void ClearShape(QWidget* TopLevel);

// The compositor's interactive move of the window (xdg_toplevel.move),
// started from the press being handled. Returns once the move has ended
// (see TMoveEnd) or at once when the compositor refuses it. Qt's events
// keep being dispatched meanwhile.
void RunMoveLoop(QWidget* TopLevel);
// What ended the last move: "release", "press", "enter", "focus", "hidden",
// "timeout", or "none" when the compositor refused it.
const char* LastMoveEnd();

// The window off the screen (no frame to wait for under Wayland).
void HideTopLevel(QWidget* TopLevel);

}  // namespace WaylandSupport
