// X11Support.h - the few window-system services the program needs beyond Qt:
// the platform identifier, the global left-button state, a copy of the whole
// screen, shaped (colour-keyed / alpha-keyed) windows and the modal move loop.
//
// Everything runs on Qt's own xcb connection, so each request is ordered
// after the requests Qt has already queued (moves, repaints); only the
// left-button state is followed on a second connection (see below). Where Qt
// has no X11 connection (the offscreen platform in unit tests, Wayland) every
// function falls back to a harmless Qt-level equivalent; none of them throws
// because of the window system.
//
// All functions must be called on the GUI thread, with a QGuiApplication
// alive.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <functional>
#include <optional>

class QWidget;

namespace Graphics {
class TBitmap;
}

namespace X11Support {

// Whether a connection to the display DISPLAY names opens; tried on a
// connection of its own, so it may be called before Qt is up.
bool DisplayOpens();
// Sets up what the functions below share on Qt's connection (once Qt is
// up), so that its requests go out early and their answers come back while
// the program does other work; each function would otherwise do it at its
// first call.
void Prepare();
// The error with which Qt's connection to the X server broke (an
// XCB_CONN_* value), 0 while it holds or without X.
int ConnectionError();
// Lost runs, instead of Xlib's handler, when Xlib finds Qt's connection
// broken; it is given the connection's error and must not return (the
// process ends with status 1 if it does). Without X: nothing.
void OnConnectionLoss(void (*Lost)(int Error));

// Whether windows can have per-pixel alpha: the screen has a compositing
// manager (the selection _NET_WM_CM_S<screen> has an owner) and a 32-bit
// TrueColor visual with 8 bits each of red, green, blue and alpha exists
// (the one CreateArgbWindow asks for, whatever the root's depth). Asked of
// the server at every call: a compositing manager may start or stop while
// the program runs (see WatchCompositor).
bool PerPixelAlphaAvailable();

// Calls Changed from the event loop soon after a compositing manager has
// come or gone (the selection got a new owner or lost its owner): 20 ms
// after it has gone, 300 ms after it has come, when it is ready to draw new
// windows as they are. A later call replaces the earlier one, an empty
// Changed stops watching. Changed runs from a timer, never inside the
// handling of an X event, so it may create and destroy windows. Without X
// (or without XFixes): never.
void WatchCompositor(std::function<void()> Changed);

// Size of the whole X screen in pixels (the root window), read from the
// server once and again after each change of the screens that Qt reports
// (it follows RandR's events). Without X: the primary screen's size.
QSize ScreenSize();

// The rectangle of TopLevel's window on the screen in device pixels, as the
// server has it now (one round trip). Qt's own idea is in device-independent
// pixels, which at a fractional scale cannot name every device pixel. Without
// X or a native window: Qt's geometry times the window's pixel ratio.
QRect NativeBounds(QWidget* TopLevel);
// True while the left button is held, wherever the pointer is (also over
// other programs' windows). Answered from the server's raw button events
// (XInput 2.1 or later, on a connection of its own) without a round trip
// while no left button is held, so a 10 ms poll costs next to nothing;
// where the server lacks XInput 2.1, by asking it each time.
bool LeftButtonDown();
// Calls Changed from the event loop whenever a left button is pressed or
// released anywhere (the raw events LeftButtonDown follows); a later call
// replaces the earlier one, an empty Changed stops it. False where those
// events cannot be followed (no XInput 2.1, or no X): then Changed never
// runs, and a caller that needs the presses must poll LeftButtonDown.
bool WatchLeftButton(std::function<void()> Changed);

// Where the pointer is, in the screen's device pixels (one round trip).
// Without X: Qt's idea of it times the primary screen's pixel ratio.
QPoint PointerPosition();

// Copies the screen's rectangle Area, as it shows now (the program's own
// windows and a compositor's output included), into Dest: pf24bit, Area's
// size, pixel (X, Y) = screen point Area.topLeft() + (X, Y). Area must lie
// on the screen; one that does not (the screen shrank meanwhile) comes out
// black. Uses MIT-SHM when the server shares memory with us, through a
// segment of at most 1 MiB kept between captures (a larger area is read in
// bands); the environment variable LUCENTA_NO_SHM=1 forces the plain
// GetImage path. Without X: the primary screen's grab (or black).
void CaptureScreen(Graphics::TBitmap& Dest, const QRect& Area);

// Calls Changed whenever the root's background picture (_XROOTPMAP_ID) is
// replaced, from the event loop; a later call replaces the earlier one, an
// empty Changed stops watching. Without X: never.
void WatchWallpaper(std::function<void()> Changed);

// Writes the root's background picture into Dest, which holds the screen's
// rectangle Shows (pf24bit, Shows' size, pixel (X, Y) = screen point
// Shows.topLeft() + (X, Y)), wherever no viewable top-level window other
// than TopLevel's lies over it. False when there is no picture to read
// (none set, or no X) or Dest is not as described.
bool PaintWallpaper(Graphics::TBitmap& Dest, const QRect& Shows, QWidget* TopLevel);

// Makes the top-level window of TopLevel show, and take the pointer on,
// exactly the pixels of Look whose red, green and blue differ from Key's
// (alpha plays no part). Look is the window's current rendering, pixel (0,0)
// at the window's top-left corner; pixels outside Look are cut away.
// Repeating the shape a window already has sends nothing to the server.
void ShapeFromKeyColor(QWidget* TopLevel, const QImage& Look, QRgb Key);

// For a window with per-pixel alpha: it takes the pointer on the pixels of
// Argb with alpha above 0, so presses on fully transparent pixels reach
// what lies below while presses on a faint shadow still reach the window.
// Under a compositor what it shows is left whole (one that draws a shadow
// under the window's extent, as weston does, would show it through shape
// holes); without one, where the window's transparent pixels would show
// black, it shows those pixels alone too.
void ShapeFromAlpha(QWidget* TopLevel, const QImage& Argb);

// Asks the window manager for an ordinary window that is only moved and
// closed (never maximized or resized), with no decoration, and
// the compositor for no shadow of its own. Needs the native window; Qt
// rewrites the Motif hints whenever the window's flags change, so call it
// again after that.
void SetBorderlessWindowHints(QWidget* TopLevel);

// Makes the native window of the top-level TopLevel (if it has none yet)
// with a 32-bit ARGB visual of 8 bits a channel, at any root depth. Qt
// otherwise asks for the root visual's channel sizes plus alpha, which on a
// 30-bit or 16-bit screen no visual has, and falls back to the root visual:
// a window without alpha that shows its transparent pixels black.
void CreateArgbWindow(QWidget* TopLevel);

// Gives the window back its plain rectangular shape.
void ClearShape(QWidget* TopLevel);

// Hides the top-level window of TopLevel and returns once it is off the
// screen: where a window manager put it in a frame of its own, once the
// window manager has taken the frame away too (at most TimeoutMilliseconds
// later). What the screen shows is then the display without the window.
void HideTopLevel(QWidget* TopLevel, int TimeoutMilliseconds = 500);

// The modal move loop: while the left button stays down, the top-level window
// of TopLevel follows the pointer (its position = start position + pointer
// movement); returns only after the button has been released, or at once when
// it is not down. Qt's events (painting, timers) keep being dispatched
// meanwhile; mouse events are consumed by the loop. Uses the window manager's
// own move (_NET_WM_MOVERESIZE) where one runs and supports it, otherwise
// grabs the pointer and moves the window itself. On return QWidget::pos() and
// geometry() agree with the server.
// Grip is where the button went down (global coordinates, as Qt gives them):
// the window moves by the pointer's distance from it, so the pointer's way
// from the press to the start of the loop counts too (a hand moves on at
// once; building what the window shows during the drag takes a while).
// Without one, the pointer's position when the loop starts.
void RunMoveLoop(QWidget* TopLevel, std::optional<QPointF> Grip = std::nullopt);

}  // namespace X11Support
