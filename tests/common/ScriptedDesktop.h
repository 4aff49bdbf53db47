// ScriptedDesktop.h - a desktop for the form unit that a test drives:
// whether windows have per-pixel alpha, the left button and the form's
// activation are set by the test, the queries are counted, and the
// "display" is a known pattern with the form drawn over it where it stands,
// as a real screen would show it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/Unit1.h"
#include "platform/Desktop.h"

struct TBgr {
  std::uint8_t Blue = 0, Green = 0, Red = 0;
  friend bool operator==(const TBgr&, const TBgr&) = default;
};

// A different colour for every point of a display up to 4096 x 4096;
// Generation shifts the red byte, so a test can "change" the desktop.
TBgr DesktopPattern(int X, int Y, int Generation);

class TScriptedDesktop : public Platform::TDesktop {
 public:
  TScriptedDesktop() = default;
  explicit TScriptedDesktop(bool perPixelAlpha) : PerPixelAlphaNow(perPixelAlpha) {}

  // Whether windows can have per-pixel alpha (a compositing manager runs).
  bool PerPixelAlphaNow = false;
  bool ButtonDown = false;
  bool Active = true;
  // What the desktop under every window shows (see DesktopPattern).
  int Generation = 0;
  // When set, Form1 is drawn over the pattern in every copy while it is
  // visible: its picture at its bounds, key-coloured pixels left out (holes).
  bool DrawForm = false;

  int PlatformQueries = 0;
  // Copies of a part of the display (the composites'), and of all of it.
  int Captures = 0;
  int WholeCopies = 0;
  int ButtonQueries = 0;
  // Runs inside every copy of a part, after it is counted.
  std::function<void()> OnCapture;

  // The form's watch of the compositing manager: a test changes
  // PerPixelAlphaNow, then calls it.
  std::function<void()> PlatformWatch;

  bool PerPixelAlpha() override {
    ++PlatformQueries;
    return PerPixelAlphaNow;
  }
  void WatchPerPixelAlpha(std::function<void()> changed) override { PlatformWatch = std::move(changed); }
  bool LeftButtonDown() override {
    ++ButtonQueries;
    return ButtonDown;
  }
  // Whether presses and releases are reported (the X server's raw events);
  // when they are, the form's watch of them, which a test calls for each.
  bool ReportsButtons = false;
  std::function<void()> ButtonWatch;
  bool WatchLeftButton(std::function<void()> changed) override {
    ButtonWatch = std::move(changed);
    return ReportsButtons;
  }
  bool IsActiveWindow(const Platform::TForm&) override { return Active; }
  // The pointer, in display pixels.
  int PointerX = -1, PointerY = -1;
  bool PointerWithin(const Graphics::TRect& area) override {
    return PointerX >= area.Left && PointerX < area.Left + area.Width && PointerY >= area.Top &&
           PointerY < area.Top + area.Height;
  }
  void CopyScreen(Graphics::TBitmap& dest, const Graphics::TRect& area) override;
  // The rectangles asked for, in order, the whole display's included.
  std::vector<Graphics::TRect> CopiedAreas;
  // The form's watch of the wallpaper; the scripted desktop has none to
  // paint.
  std::function<void()> WallpaperWatch;
  void WatchWallpaper(std::function<void()> changed) override { WallpaperWatch = std::move(changed); }
  bool PaintWallpaper(Graphics::TBitmap&, const Graphics::TRect&, const Platform::TForm&) override { return false; }
};

// Installs the scripted desktop for the life of the object.
class TScriptedDesktopInstalled {
 public:
  explicit TScriptedDesktopInstalled(TScriptedDesktop& desktop) { Platform::SetDesktop(&desktop); }
  ~TScriptedDesktopInstalled() { Platform::SetDesktop(nullptr); }
  TScriptedDesktopInstalled(const TScriptedDesktopInstalled&) = delete;
  TScriptedDesktopInstalled& operator=(const TScriptedDesktopInstalled&) = delete;
};
