// Desktop.h - what a program asks of the desktop beyond its own forms: the
// platform family, the global left button, copies of the screen and its
// wallpaper. In device pixels, as the screen has them.
#pragma once

#include <functional>

#include "platform/Classes.h"
#include "toolkit/Graphics.h"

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
// Changed runs from the event loop whenever a left button is pressed or
// released anywhere on the screen; an empty Changed stops watching. False
// where presses cannot be followed (Changed then never runs).
bool WatchLeftButton(std::function<void()> Changed);
// Whether the pointer is within Area (the screen's device pixels) now.
bool PointerWithin(const TRect& Area);
// The screen's rectangle Area into Dest (24-bit, Area's size, pixel (0, 0)
// at Area's top-left corner). Area lies on the screen; pixels it names off
// the screen (the screen shrank meanwhile) come out black.
void CopyScreen(Graphics::TBitmap& Dest, const TRect& Area);
// Changed runs whenever the desktop's wallpaper is replaced; an empty
// Changed stops watching.
void WatchWallpaper(std::function<void()> Changed);
// The wallpaper into Dest, which holds the screen's rectangle Shows (24-bit,
// Shows' size), wherever no window other than Form's lies over it; false
// when unknown.
bool PaintWallpaper(Graphics::TBitmap& Dest, const TRect& Shows, const TForm& Form);

}  // namespace Platform
