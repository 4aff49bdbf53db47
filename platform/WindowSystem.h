// WindowSystem.h - the one way from platform/ to the X11 and Wayland layers.
// The window-system services beyond Qt that the forms use are here under one
// name: they come from the X11 layer or, where Qt runs as a Wayland client,
// from the Wayland layer, and these functions ask Qt's platform which one it
// is. The desktop's services (Desktop.cpp) are two implementations of
// TDesktop, one over each layer, chosen the same way.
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

inline QSize ScreenSize() { return OnWayland() ? WaylandSupport::ScreenSize() : X11Support::ScreenSize(); }
inline QRect NativeBounds(QWidget* TopLevel) {
  return OnWayland() ? WaylandSupport::NativeBounds(TopLevel) : X11Support::NativeBounds(TopLevel);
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
