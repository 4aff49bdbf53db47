// WindowSystem.h - the window-system services beyond Qt that the forms use,
// under one name. They come from the X11 layer or, where Qt runs as a
// Wayland client, from the Wayland layer; everything here goes through these
// functions, which ask Qt's platform which one it is.
#pragma once

#include <optional>
#include <string>

#include "wayland/WaylandSupport.h"
#include "x11/X11Support.h"

namespace Platform::WindowSystem {

inline bool OnWayland() { return WaylandSupport::Active(); }

// Before Qt is up: whether the X display opens.
inline bool DisplayOpens() { return X11Support::DisplayOpens(); }
inline void Prepare() {
  if (!OnWayland()) X11Support::Prepare();
}
// The X connection's state and its loss; a Wayland client has none (Qt's
// Wayland plugin ends the process itself when the compositor goes).
inline int ConnectionError() { return OnWayland() ? 0 : X11Support::ConnectionError(); }
inline void OnConnectionLoss(void (*Lost)(int Error)) {
  if (!OnWayland()) X11Support::OnConnectionLoss(Lost);
}

inline int QueryWin32Platform() {
  return OnWayland() ? WaylandSupport::QueryWin32Platform() : X11Support::QueryWin32Platform();
}
// A Wayland compositor composites for as long as it runs: nothing to watch.
inline void WatchCompositor(std::function<void()> Changed) {
  if (!OnWayland()) X11Support::WatchCompositor(std::move(Changed));
}

inline QSize ScreenSize() { return OnWayland() ? WaylandSupport::ScreenSize() : X11Support::ScreenSize(); }
inline QRect NativeBounds(QWidget* TopLevel) {
  return OnWayland() ? WaylandSupport::NativeBounds(TopLevel) : X11Support::NativeBounds(TopLevel);
}
inline bool LeftButtonDown() { return OnWayland() ? WaylandSupport::LeftButtonDown() : X11Support::LeftButtonDown(); }
// A Wayland client sees no presses outside its own windows: none reported.
inline bool WatchLeftButton(std::function<void()> Changed) {
  return !OnWayland() && X11Support::WatchLeftButton(std::move(Changed));
}
inline QPoint PointerPosition() {
  return OnWayland() ? WaylandSupport::PointerPosition() : X11Support::PointerPosition();
}

inline void CaptureScreen(Graphics::TBitmap& Dest, const QRect& Area) {
  if (OnWayland())
    WaylandSupport::CaptureScreen(Dest, Area);
  else
    X11Support::CaptureScreen(Dest, Area);
}
inline void CaptureScreen(Graphics::TBitmap& Dest) { CaptureScreen(Dest, QRect(QPoint(), ScreenSize())); }
inline void WatchWallpaper(std::function<void()> Changed) {
  if (!OnWayland()) X11Support::WatchWallpaper(std::move(Changed));
}
inline bool PaintWallpaper(Graphics::TBitmap& Dest, const QRect& Shows, QWidget* TopLevel) {
  return !OnWayland() && X11Support::PaintWallpaper(Dest, Shows, TopLevel);
}

inline void ShapeFromKeyColor(QWidget* TopLevel, const QImage& Look, QRgb Key) {
  if (OnWayland())
    WaylandSupport::ShapeFromKeyColor(TopLevel, Look, Key);
  else
    X11Support::ShapeFromKeyColor(TopLevel, Look, Key);
}
inline void ShapeFromAlpha(QWidget* TopLevel, const QImage& Argb) {
  if (OnWayland())
    WaylandSupport::ShapeFromAlpha(TopLevel, Argb);
  else
    X11Support::ShapeFromAlpha(TopLevel, Argb);
}
inline void ClearShape(QWidget* TopLevel) {
  if (OnWayland())
    WaylandSupport::ClearShape(TopLevel);
  else
    X11Support::ClearShape(TopLevel);
}
// Window manager hints are X11's; a Wayland client without decorations of
// its own (Qt's frameless window) has none to ask for.
inline void SetBorderlessWindowHints(QWidget* TopLevel) {
  if (!OnWayland()) X11Support::SetBorderlessWindowHints(TopLevel);
}
inline void CreateArgbWindow(QWidget* TopLevel) {
  if (OnWayland())
    WaylandSupport::CreateArgbWindow(TopLevel);
  else
    X11Support::CreateArgbWindow(TopLevel);
}
inline void HideTopLevel(QWidget* TopLevel) {
  if (OnWayland())
    WaylandSupport::HideTopLevel(TopLevel);
  else
    X11Support::HideTopLevel(TopLevel);
}
// The compositor's move keeps the pressed point under the pointer by
// itself: Grip matters on X11 alone.
inline void RunMoveLoop(QWidget* TopLevel, std::optional<QPointF> Grip) {
  if (OnWayland())
    WaylandSupport::RunMoveLoop(TopLevel);
  else
    X11Support::RunMoveLoop(TopLevel, Grip);
}
// What ended the last move under Wayland; empty on X11.
inline std::string LastMoveEnd() { return OnWayland() ? WaylandSupport::LastMoveEnd() : std::string(); }

}  // namespace Platform::WindowSystem
