// ScriptedDesktop.h - a window system for the form unit that a test drives:
// the platform family, the left button and the form's activation are set by
// the test, the queries are counted, and the "display" is a known pattern
// with the form drawn over it where it stands, as a real screen would show
// it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/Unit1.h"

struct TBgr {
  std::uint8_t Blue = 0, Green = 0, Red = 0;
  friend bool operator==(const TBgr&, const TBgr&) = default;
};

// A different colour for every point of a display up to 4096 x 4096;
// Generation shifts the red byte, so a test can "change" the desktop.
TBgr DesktopPattern(int X, int Y, int Generation);

class TScriptedDesktop : public Unit1::TWindowServices {
 public:
  TScriptedDesktop() = default;
  explicit TScriptedDesktop(int Family) : Platform(Family) {}

  int Platform = 1;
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

  // The form's watch of the compositing manager: a test changes Platform,
  // then calls it.
  std::function<void()> PlatformWatch;

  int Win32Platform() override {
    ++PlatformQueries;
    return Platform;
  }
  void WatchPlatform(std::function<void()> Changed) override { PlatformWatch = std::move(Changed); }
  bool LeftButtonDown() override {
    ++ButtonQueries;
    return ButtonDown;
  }
  // Whether presses and releases are reported (the X server's raw events);
  // when they are, the form's watch of them, which a test calls for each.
  bool ReportsButtons = false;
  std::function<void()> ButtonWatch;
  bool WatchLeftButton(std::function<void()> Changed) override {
    ButtonWatch = std::move(Changed);
    return ReportsButtons;
  }
  bool IsActiveWindow(const Platform::TForm&) override { return Active; }
  // The pointer, in display pixels.
  int PointerX = -1, PointerY = -1;
  bool PointerWithin(const Graphics::TRect& Area) override {
    return PointerX >= Area.Left && PointerX < Area.Left + Area.Width && PointerY >= Area.Top &&
           PointerY < Area.Top + Area.Height;
  }
  void CopyScreen(Graphics::TBitmap& Dest, const Graphics::TRect& Area) override;
  // The rectangles asked for, in order, the whole display's included.
  std::vector<Graphics::TRect> CopiedAreas;
};

// Installs the scripted desktop for the life of the object.
class TScriptedDesktopInstalled {
 public:
  explicit TScriptedDesktopInstalled(TScriptedDesktop& Desktop) { Unit1::SetWindowServices(&Desktop); }
  ~TScriptedDesktopInstalled() { Unit1::SetWindowServices(nullptr); }
  TScriptedDesktopInstalled(const TScriptedDesktopInstalled&) = delete;
  TScriptedDesktopInstalled& operator=(const TScriptedDesktopInstalled&) = delete;
};
