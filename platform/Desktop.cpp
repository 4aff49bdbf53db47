#include "platform/Desktop.h"

#include <QRect>

#include "WindowSystem.h"
#include "platform/Forms.h"

namespace Platform {

int Win32Platform() { return WindowSystem::QueryWin32Platform(); }
void WatchPlatform(std::function<void()> Changed) { WindowSystem::WatchCompositor(std::move(Changed)); }
bool LeftButtonDown() { return WindowSystem::LeftButtonDown(); }
bool WatchLeftButton(std::function<void()> Changed) { return WindowSystem::WatchLeftButton(std::move(Changed)); }

bool PointerWithin(const TRect& Area) {
  return QRect(Area.Left, Area.Top, Area.Width, Area.Height).contains(WindowSystem::PointerPosition());
}
void CopyScreen(Graphics::TBitmap& Dest, const TRect& Area) {
  WindowSystem::CaptureScreen(Dest, QRect(Area.Left, Area.Top, Area.Width, Area.Height));
}
void WatchWallpaper(std::function<void()> Changed) { WindowSystem::WatchWallpaper(std::move(Changed)); }

bool PaintWallpaper(Graphics::TBitmap& Dest, const TRect& Shows, const TForm& Form) {
  return WindowSystem::PaintWallpaper(Dest, QRect(Shows.Left, Shows.Top, Shows.Width, Shows.Height), Form.Widget());
}

}  // namespace Platform
