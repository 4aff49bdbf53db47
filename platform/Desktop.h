// Desktop.h - what a program asks of the desktop beyond its own forms: the
// platform family, the global left button, copies of the screen and its
// wallpaper. In device pixels, as the screen has them.
#pragma once

#include <functional>

#include "Classes.h"
#include "Graphics.h"

namespace Platform {

class TForm;
using Graphics::TRect;

// 2 when windows can have per-pixel alpha (a compositing manager runs),
// 1 otherwise, as it is now.
int Win32Platform();
// Changed runs from the event loop soon after a compositing manager has
// started or stopped; an empty Changed stops watching.
void WatchPlatform(std::function<void()> Changed);
// Whether the left button is held now, anywhere on the screen.
bool LeftButtonDown();
// The whole screen into Dest (24-bit, the screen's size).
void CopyScreen(Graphics::TBitmap& Dest);
// Changed runs whenever the desktop's wallpaper is replaced; an empty
// Changed stops watching.
void WatchWallpaper(std::function<void()> Changed);
// The wallpaper into Screen (24-bit, the screen's size) within Area,
// wherever no window other than Form's lies over it; false when unknown.
bool PaintWallpaper(Graphics::TBitmap& Screen, const TRect& Area, const TForm& Form);

}  // namespace Platform
