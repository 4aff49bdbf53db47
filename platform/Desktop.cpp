/*
 * Answers questions about the desktop through one of two TDesktop implementations, for X11 and for
 * Wayland, which mostly forward to the window system's support code. Callers go through Desktop(),
 * which prefers a replacement set by SetDesktop and otherwise picks by the running window system.
 */
#include "platform/Desktop.h"

#include <QRect>

#include "WindowSystem.h"
#include "platform/Forms.h"

namespace Platform {

namespace {

// Built from a width and height, so the far edges are outside: Left 10 and Width 5 contain x from
// 10 to 14.
QRect ToQRect(const TRect& area) { return QRect(area.Left, area.Top, area.Width, area.Height); }

class TX11Desktop final : public TDesktop {
 public:
  bool PerPixelAlpha() override { return X11Support::PerPixelAlphaAvailable(); }
  void WatchPerPixelAlpha(std::function<void()> changed) override { X11Support::WatchCompositor(std::move(changed)); }
  bool LeftButtonDown() override { return X11Support::LeftButtonDown(); }
  bool WatchLeftButton(std::function<void()> changed) override {
    return X11Support::WatchLeftButton(std::move(changed));
  }
  bool PointerWithin(const TRect& area) override { return ToQRect(area).contains(X11Support::PointerPosition()); }
  bool IsActiveWindow(const TForm& form) override { return form.IsActive(); }
  void CopyScreen(Graphics::TBitmap& dest, const TRect& area) override {
    X11Support::CaptureScreen(dest, ToQRect(area));
  }
  void WatchWallpaper(std::function<void()> changed) override { X11Support::WatchWallpaper(std::move(changed)); }
  bool PaintWallpaper(Graphics::TBitmap& dest, const TRect& shows, const TForm& form) override {
    return X11Support::PaintWallpaper(dest, ToQRect(shows), form.Widget());
  }
};

// A Wayland compositor composites for as long as it runs, and keeps from a
// client the screen, the pointer over other clients and the wallpaper: the
// stand-ins answer as a desktop where nothing of that is known.
class TWaylandDesktop final : public TDesktop {
 public:
  bool PerPixelAlpha() override { return true; }
  void WatchPerPixelAlpha(std::function<void()>) override {}
  bool LeftButtonDown() override { return WaylandSupport::LeftButtonDown(); }
  // The callback is dropped and false reports that no watch was set up; LeftButtonDown still
  // answers when asked.
  bool WatchLeftButton(std::function<void()>) override { return false; }
  bool PointerWithin(const TRect& area) override { return ToQRect(area).contains(WaylandSupport::PointerPosition()); }
  bool IsActiveWindow(const TForm& form) override { return form.IsActive(); }
  void CopyScreen(Graphics::TBitmap& dest, const TRect& area) override {
    WaylandSupport::CaptureScreen(dest, ToQRect(area));
  }
  void WatchWallpaper(std::function<void()>) override {}
  bool PaintWallpaper(Graphics::TBitmap&, const TRect&, const TForm&) override { return false; }
};

TDesktop& SystemDesktop() {
  // Qt's platform is chosen once, before any form exists.
  static TX11Desktop x11;
  static TWaylandDesktop wayland;
  if (WindowSystem::OnWayland()) return wayland;
  return x11;
}

// Borrowed, not owned: the replacement must stay alive until SetDesktop is given another one or
// nullptr, which brings the system's desktop back.
TDesktop* replacing = nullptr;

}  // namespace

TDesktop& Desktop() { return replacing ? *replacing : SystemDesktop(); }
void SetDesktop(TDesktop* replacement) { replacing = replacement; }

// Asked anew on each call, as a compositor may come and go under X11; the Wayland desktop gives 2
// throughout.
int Win32Platform() { return Desktop().PerPixelAlpha() ? 2 : 1; }

}  // namespace Platform
