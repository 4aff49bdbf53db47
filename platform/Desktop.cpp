#include "Desktop.h"

#include <QRect>

#include "Forms.h"
#include "WindowSystem.h"

namespace Platform {

int Win32Platform() { return WindowSystem::QueryWin32Platform(); }
void WatchPlatform(std::function<void()> Changed) { WindowSystem::WatchCompositor(std::move(Changed)); }
bool LeftButtonDown() { return WindowSystem::LeftButtonDown(); }
void CopyScreen(Graphics::TBitmap& Dest) { WindowSystem::CaptureScreen(Dest); }
void WatchWallpaper(std::function<void()> Changed) { WindowSystem::WatchWallpaper(std::move(Changed)); }

bool PaintWallpaper(Graphics::TBitmap& Screen, const TRect& Area, const TForm& Form) {
  return WindowSystem::PaintWallpaper(Screen, QRect(Area.Left, Area.Top, Area.Width, Area.Height), Form.Widget());
}

}  // namespace Platform
