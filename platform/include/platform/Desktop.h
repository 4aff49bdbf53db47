// Desktop.h - what a program asks of the desktop beyond its own forms:
// whether windows can have per-pixel alpha, the global left button, copies
// of the screen and its wallpaper. In device pixels, as the screen has them.
//
// The window system's desktop serves unless another is put in its place
// (SetDesktop): tests script one, so that the form unit runs over a desktop
// whose every answer they choose.
#pragma once

#include <functional>

#include "platform/Classes.h"
#include "toolkit/Graphics.h"

namespace Platform {

class TForm;
using Graphics::TRect;

class TDesktop {
 public:
  virtual ~TDesktop() = default;

  // Whether windows can have per-pixel alpha now: on X11, a compositing
  // manager runs and a 32-bit visual exists; under Wayland, always.
  virtual bool PerPixelAlpha() = 0;
  // `changed` runs from the event loop soon after that may have changed (a
  // compositing manager started or stopped); an empty one stops watching.
  virtual void WatchPerPixelAlpha(std::function<void()> changed) = 0;
  // Whether the left button is held now, anywhere on the screen.
  virtual bool LeftButtonDown() = 0;
  // `changed` runs from the event loop whenever a left button is pressed or
  // released anywhere on the screen; an empty one stops watching. False
  // where presses cannot be followed (`changed` then never runs).
  virtual bool WatchLeftButton(std::function<void()> changed) = 0;
  // Whether the pointer is within `area` (the screen's device pixels) now.
  virtual bool PointerWithin(const TRect& area) = 0;
  // Whether `form` is the program's active window.
  virtual bool IsActiveWindow(const TForm& form) = 0;
  // The screen's rectangle `area` into `dest` (24-bit, the area's size,
  // pixel (0, 0) at its top-left corner). The area lies on the screen;
  // pixels it names off the screen (the screen shrank meanwhile) come out
  // black.
  virtual void CopyScreen(Graphics::TBitmap& dest, const TRect& area) = 0;
  // `changed` runs whenever the desktop's wallpaper is replaced; an empty
  // one stops watching.
  virtual void WatchWallpaper(std::function<void()> changed) = 0;
  // The wallpaper into `dest`, which holds the screen's rectangle `shows`
  // (24-bit, its size), wherever no window other than `form`'s lies over
  // it; false when unknown.
  virtual bool PaintWallpaper(Graphics::TBitmap& dest, const TRect& shows, const TForm& form) = 0;
};

// The desktop in force.
TDesktop& Desktop();
// Puts `replacement` in the window system's place until the next call;
// nullptr gives the window system's desktop back.
void SetDesktop(TDesktop* replacement);

// The platform family the form unit branches on: 2 where windows can have
// per-pixel alpha now, 1 otherwise.
int Win32Platform();

}  // namespace Platform
